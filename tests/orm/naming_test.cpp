/*
 * Checks ColumnName on a table of camel-case field names and their snake_case columns. The cases
 * show that a run of capitals forms one word (HTTPServer → http_server, ObjectUID → object_uid).
 * Digits stay with the word before them (Ipv4Addr → ipv4_addr), and an all-lowercase name is
 * unchanged.
 */
#include "orm/naming.h"

#include <gtest/gtest.h>

namespace {

TEST(ColumnName, FollowsTheNamingRule) {
  const struct {
    const char* field;
    const char* column;
  } cases[] = {
      {"PVFlag", "pv_flag"},
      {"AId", "a_id"},
      {"ObjectUID", "object_uid"},
      {"SpecificProblemID", "specific_problem_id"},
      {"ID", "id"},
      {"Id", "id"},
      {"PasswordSha512", "password_sha512"},
      {"AlarmSeq", "alarm_seq"},
      {"NeId", "ne_id"},
      {"SrcIp", "src_ip"},
      {"IdCardNumber", "id_card_number"},
      {"SupporterCorpName", "supporter_corp_name"},
      {"ChangePasswordFlag", "change_password_flag"},
      {"Sn", "sn"},
      {"UID", "uid"},
      {"UserID", "user_id"},
      {"HTTPServer", "http_server"},
      {"Ipv4Addr", "ipv4_addr"},
      {"lower", "lower"},
  };
  for (const auto& c : cases) EXPECT_EQ(orm::ColumnName(c.field), c.column) << c.field;
}

}  // namespace
