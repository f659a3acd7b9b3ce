/*
 * Checks that each model record maps to its table and lists its columns in the order its fields
 * are declared, and that a freshly built record holds zero values. The Columns helper reads the
 * column names out of orm::RecordTraits<T>::Fields(), so comparing whole vectors checks order as
 * well as membership. model::Alarm and model::sim::Alarm share one expected list because both map
 * the alarm table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/alarm.h"
#include "model/nbi_alarm_log.h"
#include "model/sim_alarm.h"
#include "model/user.h"

namespace {

// Collects the column of each field in the order Fields() yields them, so a reordered field makes
// the comparison fail even when the set of names is unchanged.
template <class T>
std::vector<std::string> Columns() {
  std::vector<std::string> out;
  for (const auto& f : orm::RecordTraits<T>::Fields()) out.push_back(f.column);
  return out;
}

// Shared by both alarm types, 23 names in all, so the two mappings must stay column for column
// alike.
const std::vector<std::string> kAlarmColumns = {
    "id",           "alarm_seq",   "alarm_id",   "ne_id",         "alarm_code",       "alarm_title",
    "event_time",   "alarm_type",  "orig_severity", "pv_flag",    "ne_name",          "ne_type",
    "object_name",  "object_uid",  "object_type", "location_info", "province",        "alarm_status",
    "specific_problem", "specific_problem_id", "add_info", "clear_type", "clear_time"};

TEST(ModelColumns, AlarmTableAndColumnsInFieldOrder) {
  EXPECT_EQ(model::Alarm::TableName(), "alarm");
  EXPECT_EQ(Columns<model::Alarm>(), kAlarmColumns);
}

// The simulator's alarm type must name the same table and the same columns in the same order as
// model::Alarm.
TEST(ModelColumns, SimulatorAlarmMapsTheSameTable) {
  EXPECT_EQ(model::sim::Alarm::TableName(), "alarm");
  EXPECT_EQ(Columns<model::sim::Alarm>(), kAlarmColumns);
}

TEST(ModelColumns, NbiAlarmLog) {
  EXPECT_EQ(model::NbiAlarmLog::TableName(), "nbi_alarm_log");
  const std::vector<std::string> want = {"id",       "a_id",     "op_user",    "src_ip",     "ne_type", "ne_id",
                                         "alarm_seq", "alarm_id", "alarm_code", "event_time", "log_time"};
  EXPECT_EQ(Columns<model::NbiAlarmLog>(), want);
}

TEST(ModelColumns, User) {
  EXPECT_EQ(model::User::TableName(), "user");
  const std::vector<std::string> want = {
      "id",           "account_id",      "name",           "real_name",          "sn",
      "gender",       "email",           "id_card_number", "description",        "telephone_number",
      "phone",        "mobile",          "employee_number", "employee_type",     "organize",
      "supporter_corp_name", "start_time", "end_time",     "password",           "password_sha512",
      "change_password_flag", "password_expiration", "status", "user_expiration", "group_name",
      "profile",      "create_time",     "update_time"};
  EXPECT_EQ(Columns<model::User>(), want);
}

// A default-built record must read as empty: id 0 and every time field zero, as the mapper relies
// on for unset values.
TEST(ModelColumns, FreshRecordsHoldZeroValues) {
  model::Alarm a;
  EXPECT_EQ(a.Id, 0);
  EXPECT_TRUE(a.EventTime.IsZero());
  EXPECT_TRUE(a.ClearTime.IsZero());
  model::User u;
  EXPECT_TRUE(u.CreateTime.IsZero());
}

}  // namespace
