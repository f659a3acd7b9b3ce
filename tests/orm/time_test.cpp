/*
 * Checks orm::Time and orm::Zone. It covers parsing and formatting of the "YYYY-MM-DD hh:mm:ss"
 * layout in UTC or a named zone, RFC 3339 and compact output, Unix and microsecond conversions,
 * and loading zones by name. A Time is an instant that carries a zone for display: Format and
 * OffsetSeconds follow the zone, but comparisons do not.
 */
#include "orm/time.h"

#include <gtest/gtest.h>

namespace {

// Dereferences the load result unchecked, so these tests need the zone database to hold this name.
orm::Zone Shanghai() { return *orm::Zone::Load("Asia/Shanghai"); }

// The default Time is midnight of year 1 in UTC, not the Unix epoch; FromUnix(0) is therefore not
// zero.
TEST(Time, ZeroTime) {
  orm::Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(), "0001-01-01 00:00:00");
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_FALSE(orm::Time::FromUnix(0).IsZero());
}

TEST(Time, ParseAndFormatRoundTrip) {
  auto t = orm::Time::ParseUTC("2026-12-17 11:00:05");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Unix(), 1797505205);
  EXPECT_EQ(t->Format(), "2026-12-17 11:00:05");
  // Shanghai is 8 hours ahead, so 11:00:05 UTC shows as 19:00:05 with a +08:00 suffix.
  EXPECT_EQ(t->In(Shanghai()).Format(), "2026-12-17 19:00:05");
  EXPECT_EQ(t->In(Shanghai()).FormatRFC3339(), "2026-12-17T19:00:05+08:00");
  EXPECT_EQ(t->FormatCompact(), "20261217110005");
  auto leap = orm::Time::ParseUTC("2024-02-29 23:59:59");
  ASSERT_TRUE(leap.ok());
  EXPECT_EQ(leap->Format(), "2024-02-29 23:59:59");
}

// Only the exact layout parses. Trailing zone letters, a 'T', slashes, month 13, February 30 and
// hour 24 are all rejected, and the error quotes the input.
TEST(Time, ParseRejectsOtherLayouts) {
  for (const char* bad : {"", "2026-12-17", "2026-12-17T11:00:05", "2026-12-17 11:00:05Z", "2026-13-01 00:00:00",
                          "2026-02-30 00:00:00", "2026-12-17 24:00:00", "2026/12/17 11:00:05", " 2026-12-17 11:00:0"}) {
    auto t = orm::Time::ParseUTC(bad);
    EXPECT_FALSE(t.ok()) << bad;
    if (!t.ok()) {
      EXPECT_EQ(t.error().Text(), std::string("parsing time \"") + bad + "\": invalid format");
    }
  }
}

TEST(Time, WallClockInAZone) {
  auto t = orm::Time::Parse("2026-12-17 19:00:05", Shanghai());
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->UTC().Format(), "2026-12-17 11:00:05");
  EXPECT_EQ(t->Format(), "2026-12-17 19:00:05");
  EXPECT_EQ(t->OffsetSeconds(), 8 * 3600);
}

// 120000 microseconds prints as ".12": trailing zeros are dropped, and a zero fraction is omitted
// entirely.
TEST(Time, FractionOnlyWhenNotZero) {
  auto t = orm::Time::FromUnixMicros(1797505205'120000);
  EXPECT_EQ(t.FormatRFC3339(), "2026-12-17T11:00:05.12Z");
  EXPECT_EQ(t.Format(), "2026-12-17 11:00:05");  // fraction cut, not rounded
  auto c = t.ToCivil();
  EXPECT_EQ(c.micro, 120000);
}

// Equality and ordering compare instants only; moving a Time into another zone leaves it equal.
TEST(Time, ComparesInstantsNotZones) {
  auto t = orm::Time::FromUnix(1000);
  EXPECT_EQ(t, t.In(Shanghai()));
  EXPECT_LT(t, orm::Time::FromUnix(1001));
}

// An empty name loads UTC, and an unknown name is an error.
TEST(Zone, Load) {
  EXPECT_TRUE(orm::Zone::Load("UTC")->IsUTC());
  EXPECT_TRUE(orm::Zone::Load("")->IsUTC());
  EXPECT_EQ(orm::Zone::Load("Asia/Shanghai")->Name(), "Asia/Shanghai");
  EXPECT_FALSE(orm::Zone::Load("Nowhere/Land").ok());
}

}  // namespace
