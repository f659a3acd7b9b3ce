/*
 * Checks service::ConvertAlarm, which turns a stored model::Alarm into the OmcAlarm sent to
 * clients. It covers the field mapping, including objectName taken from the NE name, and the
 * exact-text table from severity to number. It also covers cutting stored 64-bit sequence and
 * status values to their low 32 bits, and formatting the event time to whole seconds in the time's
 * own zone. Fields such as the row id, AlarmCode and the clear fields must not reach GenAlarm's
 * output.
 */
#include "service/omc_alarm.h"

#include <gtest/gtest.h>

#include "model/alarm.h"

namespace {

// Every field holds a distinct value, so a swapped mapping shows up. ObjectName deliberately
// differs from NeName, and AlarmCode, ClearType and ClearTime have no counterpart in OmcAlarm.
model::Alarm StoredAlarm() {
  model::Alarm a;
  a.Id = 77;
  a.AlarmSeq = 1001;
  a.AlarmId = "A-9";
  a.NeId = "SZ_01";
  a.AlarmCode = 5555;
  a.AlarmTitle = "link down";
  // The 999000 fraction still formats as :09, which shows the fraction is cut, not rounded up.
  a.EventTime = orm::Time::FromCivil({2024, 3, 5, 7, 8, 9, 999000});
  a.AlarmType = "communication";
  a.OrigSeverity = "Major";
  a.PVFlag = "PV";
  a.NeName = "smf-1";
  a.NeType = "SMF";
  a.ObjectName = "stored object name";
  a.ObjectUID = "obj-7";
  a.ObjectType = "board";
  a.LocationInfo = "rack=1";
  a.Province = "GD";
  a.AlarmStatus = 1;
  a.SpecificProblem = "sp";
  a.SpecificProblemID = "spid";
  a.AddInfo = "extra";
  a.ClearType = 3;
  a.ClearTime = orm::Time::FromCivil({2024, 3, 6, 0, 0, 0, 0});
  return a;
}

TEST(ConvertAlarm, MapsEveryField) {
  const auto o = service::ConvertAlarm(StoredAlarm());
  EXPECT_EQ(o.AId, 77);
  EXPECT_EQ(o.AlarmSeq, 1001);
  EXPECT_EQ(o.AlarmTitle, "link down");
  EXPECT_EQ(o.AlarmStatus, 1);
  EXPECT_EQ(o.AlarmType, "communication");
  EXPECT_EQ(o.OrigSeverity, 2);
  EXPECT_EQ(o.EventTime, "2024-03-05 07:08:09");  // fraction cut
  EXPECT_EQ(o.AlarmId, "A-9");
  EXPECT_EQ(o.SpecificProblemID, "spid");
  EXPECT_EQ(o.SpecificProblem, "sp");
  EXPECT_EQ(o.NeUID, "SZ_01");
  EXPECT_EQ(o.NeName, "smf-1");
  EXPECT_EQ(o.NeType, "SMF");
  EXPECT_EQ(o.ObjectUID, "obj-7");
  // The NE name, not the stored "stored object name".
  EXPECT_EQ(o.ObjectName, "smf-1");
  EXPECT_EQ(o.ObjectType, "board");
  EXPECT_EQ(o.LocationInfo, "rack=1");
  EXPECT_EQ(o.AddInfo, "extra");
  EXPECT_EQ(o.PVFlag, "PV");
  EXPECT_EQ(o.Province, "GD");
  // Neither the row id nor the stored code, object name or clear fields reach clients.
  const std::string json = service::GenAlarm(o);
  for (const char* absent : {"77", "5555", "stored object name", "2024-03-06", "\"id\"", "aId"}) {
    EXPECT_EQ(json.find(absent), std::string::npos) << absent;
  }
}

TEST(ConvertAlarm, LowThirtyTwoBits) {
  // Only the low 32 bits are kept: 2147483648 becomes INT32_MIN, 4294967295 becomes -1, and
  // 4294967296 + 5 becomes 5.
  const std::pair<std::int64_t, std::int32_t> cases[] = {
      {0, 0}, {2147483647, 2147483647}, {2147483648LL, INT32_MIN}, {4294967295LL, -1},
      {4294967296LL + 5, 5}, {-1, -1}};
  for (const auto& [stored, want] : cases) {
    auto a = StoredAlarm();
    a.AlarmSeq = stored;
    a.AlarmStatus = stored;
    const auto o = service::ConvertAlarm(a);
    EXPECT_EQ(o.AlarmSeq, want) << stored;
    EXPECT_EQ(o.AlarmStatus, want) << stored;
  }
}

TEST(ConvertAlarm, SeverityTable) {
  // Only the four exact spellings map to 1 through 4; case changes, surrounding spaces and the
  // empty string all give 0.
  const std::pair<const char*, int> cases[] = {{"Critical", 1}, {"Major", 2}, {"Minor", 3},
                                               {"Warning", 4},  {"warning", 0}, {"WARNING", 0},
                                               {" Warning", 0}, {"Warning ", 0}, {"", 0}};
  for (const auto& [text, want] : cases) {
    auto a = StoredAlarm();
    a.OrigSeverity = text;
    EXPECT_EQ(service::ConvertAlarm(a).OrigSeverity, want) << text;
  }
}

TEST(ConvertAlarm, ZeroTimeAndEmptyNeName) {
  model::Alarm a;  // all empty, zero event time
  const auto o = service::ConvertAlarm(a);
  // A default-constructed time formats as the zero civil time, with no error.
  EXPECT_EQ(o.EventTime, "0001-01-01 00:00:00");
  EXPECT_EQ(o.ObjectName, "");
  EXPECT_EQ(o.NeName, "");
  const std::string json = service::GenAlarm(o);
  EXPECT_NE(json.find(R"("neName":"","neType":"","objectUID":"","objectName":"")"), std::string::npos);
}

TEST(ConvertAlarm, EventTimeInItsOwnZone) {
  // Needs the zone from the system's time zone database. A half second before midnight must format
  // with that zone's own clock fields, not shifted to another zone, and with the fraction cut.
  auto zone = orm::Zone::Load("Asia/Shanghai");
  ASSERT_TRUE(zone.ok());
  auto a = StoredAlarm();
  a.EventTime = orm::Time::FromCivil({2024, 12, 31, 23, 59, 59, 500000}, *zone);
  EXPECT_EQ(service::ConvertAlarm(a).EventTime, "2024-12-31 23:59:59");
}

}  // namespace
