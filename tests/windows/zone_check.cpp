// Run under wine by scripts/win64-smoke.sh with the host zone
// Europe/Berlin: "Local" of the mapper must follow the Windows system zone,
// summer time included (Windows has no zone database for the tz library).
// Prints what differs and exits 1; exits 0 when all holds.
#include <cstdio>
#include <string>

#include "orm/time.h"

namespace {

int failures = 0;

void Expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "zone check: %s\n", what.c_str());
    ++failures;
  }
}

}  // namespace

int main() {
  const auto zone = orm::Zone::Load("Local");
  Expect(zone.ok(), "Local does not load");
  if (!zone.ok()) return 1;
  Expect(zone->IsSystem() && zone->Name() == "Local", "Local is not the system zone: " + zone->Name());

  const orm::Time winter = orm::Time::FromUnix(1797033600, *zone);  // 2026-12-12 00:00:00 UTC
  Expect(winter.OffsetSeconds() == 3600, "winter offset " + std::to_string(winter.OffsetSeconds()));
  Expect(winter.FormatRFC3339() == "2026-12-12T01:00:00+01:00", "winter text " + winter.FormatRFC3339());

  // A wall clock read back as the instant it names, and shown again unchanged.
  const orm::Time summer = orm::Time::FromCivil(orm::Civil{2026, 7, 1, 12, 0, 0, 250000}, *zone);
  Expect(summer.Unix() == 1782900000, "summer instant " + std::to_string(summer.Unix()));
  Expect(summer.FormatRFC3339() == "2026-07-01T12:00:00.25+02:00", "summer text " + summer.FormatRFC3339());
  const auto parsed = orm::Time::Parse("2026-07-01 12:00:00", *zone);
  Expect(parsed.ok() && parsed->Format() == "2026-07-01 12:00:00", "summer round trip");

  // The zero time lies before anything the system converts: no offset.
  Expect(orm::Time().In(*zone).OffsetSeconds() == 0, "zero time has an offset");
  if (failures == 0) std::printf("zone check: passed\n");
  return failures == 0 ? 0 : 1;
}
