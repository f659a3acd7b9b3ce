/*
 * Checks the alarm-selection service and the alarm-file task against a test database and a
 * temporary directory. ParseTimeBound decides which bound texts are accepted. Three selections (by
 * event time, by sequence number, by delivery log) are reached either directly or through
 * GetAlarm, which picks one from syncSource and alarmSeq. AlarmFileContent and GenFile turn
 * selected alarms into a .txt file, a .zip archive and a result message on the connection.
 * SelectionTest installs its database as the global client in SetUp and clears it in TearDown, so
 * every service call in between reads those tables.
 */
#include "service/sysn_alarm_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_conn.h"
#include "db/mysql.h"
#include "model/alarm.h"
#include "support/db_env.h"
#include "support/log_capture.h"

namespace {

using Seqs = std::vector<std::int32_t>;

// Keeps result order, so comparisons without Sorted also check that rows come back in ascending
// alarm_seq.
Seqs SeqsOf(const std::vector<service::OmcAlarm>& v) {
  Seqs out;
  for (const auto& a : v) out.push_back(a.AlarmSeq);
  return out;
}
// Used where a selection promises no order, as with GetAlarm and GetAlarmOfLog.
Seqs Sorted(Seqs v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A case with no value must be refused. The one-digit hour "0:00:00" lies (7*60+8)*60+9 = 25689 s,
// that is 25,689,000,000 µs, before the base. Digits past the sixth are cut, not rounded:
// ".123456789" adds 123456 µs.
TEST(ParseTimeBound, AcceptedAndRefusedForms) {
  const auto base = orm::Time::ParseUTC("2024-05-06 07:08:09");
  ASSERT_TRUE(base.ok());
  const std::int64_t at = base->UnixMicros();
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2024-05-06 07:08:09", at},
      {"2024-05-06 7:08:09", at},                // one-digit hour
      {"2024-05-06    07:08:09", at},            // several blanks
      {"2024-05-06 07:08:09.5", at + 500000},    // a fraction stays part of the bound
      {"2024-05-06 07:08:09,25", at + 250000},
      {"2024-05-06 07:08:09.123456789", at + 123456},
      {"2024-05-06 0:00:00", at - ((7 * 60 + 8) * 60 + 9) * 1000000LL},
      {"2024-02-29 00:00:00", orm::Time::ParseUTC("2024-02-29 00:00:00")->UnixMicros()},
      {"2024-05-06T07:08:09", {}},
      {"2024-05-06 07:08:09Z", {}},
      {"2024-05-06 07:08:09 +0800", {}},
      {"2024-05-06 07:08:09 ", {}},
      {" 2024-05-06 07:08:09", {}},
      {"2024-5-06 07:08:09", {}},
      {"2024-05-6 07:08:09", {}},
      {"24-05-06 07:08:09", {}},
      {"2024-04-31 00:00:00", {}},
      {"2023-02-29 00:00:00", {}},
      {"2024-00-10 00:00:00", {}},
      {"2024-13-01 00:00:00", {}},
      {"2024-05-00 00:00:00", {}},
      {"2024-05-06 24:00:00", {}},
      {"2024-05-06 07:60:00", {}},
      {"2024-05-06 07:08:60", {}},
      {"2024-05-06 007:08:09", {}},
      {"2024-05-06 07:8:09", {}},
      {"2024-05-06 07:08:9", {}},
      {"2024-05-06 07:08", {}},
      {"2024-05-06 07:08:09.", {}},
      {"2024-05-06 07:08:09.x", {}},
      {"2024-05-06\t07:08:09", {}},
      {"2024-05-0607:08:09", {}},
      {"2024-05-06", {}},
      {"", {}},
  };
  // Stops at the first mismatch and quotes the text, so a leading or trailing blank in it stays
  // visible.
  for (const auto& [text, want] : cases) {
    auto got = service::ParseTimeBound(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
    if (got) {
      EXPECT_EQ(got->UnixMicros(), *want) << text;
      // Every accepted bound is a UTC time.
      EXPECT_TRUE(got->Location().IsUTC());
    }
  }
}

class SelectionTest : public ::testing::Test {
 protected:
  // Each SZ_01 alarm raised at Stamp(s) makes the sequence and event-time cases easy to trace:
  // sequence s was raised at second s.
  void SetUp() override {
    db::SetClient(tdb_.shared());
    // SMF#SZ_01 holds sequences 1..10 raised at 10:00:<seq>; the alarms 9 and
    // 10 were delivered at 10:00:04.
    for (int s = 1; s <= 10; ++s) ids_[s] = Add("SMF", "SZ_01", s, Stamp(s));
    // These log rows hold alarm_seq 0, so the byLog results show that delivery-log selection
    // reaches alarms through a_id, not through the log's own sequence number.
    AddLog(ids_[9], "SMF", "SZ_01", Stamp(4));
    AddLog(ids_[10], "SMF", "SZ_01", Stamp(4));
    // Another NE with alarms and deliveries in the same ranges.
    AddLog(Add("SMF", "SZ_02", 5, Stamp(5)), "SMF", "SZ_02", Stamp(4));
    Add("AMF", "SZ_01", 8, Stamp(5));
  }
  void TearDown() override { db::SetClient(nullptr); }

  // Pads the second to two digits: Stamp(4) is "2024-01-01 10:00:04". Only seconds 0..59 give
  // valid times.
  static std::string Stamp(int second) { return "2024-01-01 10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second); }

  // Returns the new row id, or 0 after recording a failure, so a failed insert does not abort
  // SetUp.
  std::int64_t Add(const std::string& type, const std::string& id, std::int64_t seq, const std::string& eventTime) {
    model::Alarm a;
    a.AlarmSeq = seq;
    a.NeType = type;
    a.NeId = id;
    a.NeName = "ne";
    a.AlarmTitle = "title " + std::to_string(seq);
    a.OrigSeverity = "Major";
    a.EventTime = *orm::Time::ParseUTC(eventTime);
    auto n = tdb_.db().Create(a);
    EXPECT_TRUE(n.ok()) << n.error().Text();
    return n.ok() ? *n : 0;
  }
  // The a_id need not name an existing alarm; tests use this for orphan deliveries.
  void AddLog(std::int64_t aId, const std::string& type, const std::string& id, const std::string& logTime) {
    auto n = tdb_.db().Exec(
        "INSERT INTO nbi_alarm_log (a_id, op_user, ne_type, ne_id, alarm_seq, log_time) VALUES (?, 'u', ?, ?, 0, ?)",
        {aId, type, id, logTime});
    ASSERT_TRUE(n.ok()) << n.error().Text();
  }
  // Removing a table makes every statement on it fail. This shows whether a statement was sent at
  // all.
  void Drop(const std::string& table) { ASSERT_TRUE(tdb_.db().Exec("DROP TABLE " + table).ok()); }

  qvtest::TestDatabase tdb_{"omc_db_test_file_sel", "parseTime=true", qvtest::TestDatabase::Quiet()};
  // Indexed by sequence number 1..10; slot 0 stays unused.
  std::int64_t ids_[11] = {};
};

// The rule the cases show: a syncSource of exactly "0" always selects by event time, whatever
// alarmSeq is. Any other text, even "00", " 0" or "", selects by sequence when alarmSeq > 0 and by
// delivery log otherwise. With bounds Stamp(3) to Stamp(6): event time gives 4 and 5 (ends
// excluded), sequence > 7 gives 8, 9 and 10, and the log gives 9 and 10, both delivered at second
// 4.
TEST_F(SelectionTest, ChoiceOfSelection) {
  const Seqs byEventTime{4, 5}, bySeq{8, 9, 10}, byLog{9, 10};
  struct Case {
    const char* syncSource;
    std::int64_t alarmSeq;
    Seqs want;
  };
  const Case cases[] = {
      {"0", 7, byEventTime}, {"0", 0, byEventTime}, {"0", -1, byEventTime},
      {"1", 7, bySeq},       {"00", 7, bySeq},      {" 0", 7, bySeq},       {"", 7, bySeq}, {"0 ", 7, bySeq},
      {"1", 0, byLog},       {"", 0, byLog},        {"00", -3, byLog},
  };
  for (const auto& c : cases) {
    auto got = service::GetAlarm("SMF", "SZ_01", Stamp(3), Stamp(6), c.syncSource, c.alarmSeq);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(Sorted(SeqsOf(*got)), c.want) << '"' << c.syncSource << "\" " << c.alarmSeq;
  }
  // Bounds are not looked at by the sequence selection.
  auto seq = service::GetAlarm("SMF", "SZ_01", "bad", "bad", "1", 7);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(SeqsOf(*seq), bySeq);
}

// An empty bound leaves that side open. Reversed bounds are not an error; they simply match
// nothing.
TEST_F(SelectionTest, EventTimeBoundsAreExclusive) {
  struct Case {
    std::string start, end;
    Seqs want;
  };
  const Case cases[] = {
      {Stamp(3), Stamp(6), {4, 5}},
      {Stamp(8), "", {9, 10}},                         // lower bound only
      {"", Stamp(3), {1, 2}},                          // upper bound only
      {"2024-01-01 10:00:03.5", "2024-01-01 10:00:04,5", {4}},  // fractions count
      {"2024-01-01   9:59:59", Stamp(2), {1}},         // several blanks, one-digit hour
      {Stamp(6), Stamp(3), {}},                        // reversed: sent, selects nothing
  };
  for (const auto& c : cases) {
    auto got = service::GetAlarmOfEventTime("SMF", "SZ_01", c.start, c.end);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(SeqsOf(*got), c.want) << c.start << " / " << c.end;  // ascending alarm_seq
  }
  // Only alarm 5 lies strictly between seconds 4 and 6. The checks that follow show the mapping:
  // AId is the row id, EventTime comes back as a "YYYY-MM-DD hh:mm:ss" text, "Major" becomes
  // severity 2, and NeUID carries NeId.
  auto one = service::GetAlarmOfEventTime("SMF", "SZ_01", Stamp(4), Stamp(6));
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().AId, ids_[5]);
  EXPECT_EQ(one->front().AlarmTitle, "title 5");
  EXPECT_EQ(one->front().EventTime, Stamp(5));
  EXPECT_EQ(one->front().OrigSeverity, 2);
  EXPECT_EQ(one->front().NeUID, "SZ_01");
}

// Sequence selection is strictly greater than. 4294967296 is 2^32: cut to 32 bits it would be 0
// and select all ten rows, so the empty result shows the full value reaches the comparison.
TEST_F(SelectionTest, SequenceIsExclusive) {
  const std::pair<std::int64_t, Seqs> cases[] = {
      {9, {10}}, {10, {}}, {1, {2, 3, 4, 5, 6, 7, 8, 9, 10}}, {4294967296LL, {}}};
  for (const auto& [seq, want] : cases) {
    auto got = service::GetAlarmOfAlarmSeq("SMF", "SZ_01", seq);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(SeqsOf(*got), want) << seq;
  }
  // Texts are bound, never spliced into the statement.
  auto odd = service::GetAlarmOfAlarmSeq("SMF' or '1'='1", "SZ_01", 0);
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->empty());
}

// Repeated deliveries of alarm 9 must still yield one row. Deliveries of a deleted or never-stored
// alarm must yield none.
TEST_F(SelectionTest, DeliveryLogBoundsAreInclusiveAndEachAlarmComesOnce) {
  // Alarm 9 delivered to three clients, and again later after a restart.
  AddLog(ids_[9], "SMF", "SZ_01", Stamp(4));
  AddLog(ids_[9], "SMF", "SZ_01", Stamp(4));
  AddLog(ids_[9], "SMF", "SZ_01", Stamp(20));
  // A delivery whose alarm row is gone, and one of an alarm never stored.
  AddLog(ids_[3], "SMF", "SZ_01", Stamp(20));
  // The delivery at second 20 now points at a missing alarm row.
  ASSERT_TRUE(tdb_.db().Exec("DELETE FROM alarm WHERE id = ?", {ids_[3]}).ok());
  AddLog(999999, "SMF", "SZ_01", Stamp(20));

  struct Case {
    std::string start, end;
    Seqs want;
  };
  // Stamp(5) to open gives only 9, through its delivery at second 20. One microsecond past second
  // 4 skips every delivery until second 20.
  const Case cases[] = {
      {Stamp(4), Stamp(4), {9, 10}},  // equal to both bounds: selected
      {Stamp(5), "", {9}},
      {"", Stamp(4), {9, 10}},
      {Stamp(0), Stamp(59), {9, 10}},
      {"2024-01-01 10:00:04.000001", Stamp(19), {}},  // nothing in range
  };
  for (const auto& c : cases) {
    auto got = service::GetAlarmOfLog("SMF", "SZ_01", c.start, c.end);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(Sorted(SeqsOf(*got)), c.want) << c.start << " / " << c.end;
  }
}

// Empty NE texts are matched as values, not taken as "any NE". Sequence > 1 then finds only the
// new row 42.
TEST_F(SelectionTest, EmptyNeTextsSelectRowsWithEmptyNe) {
  Add("", "", 42, Stamp(5));
  auto got = service::GetAlarm("", "", "", "", "1", 1);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(SeqsOf(*got), Seqs{42});
}

// Both bounds empty returns an empty list with no statement sent. The start bound is checked
// first, so "bad"/"bad" reports startTime.
TEST_F(SelectionTest, BoundErrorsComeBeforeAnyStatement) {
  // Without tables every statement would fail: these results prove none is sent.
  Drop("alarm");
  Drop("nbi_alarm_log");
  using Fn = base::Result<std::vector<service::OmcAlarm>> (*)(std::string_view, std::string_view,
                                                               std::string_view, std::string_view);
  for (Fn fn : {&service::GetAlarmOfEventTime, &service::GetAlarmOfLog}) {
    auto none = fn("SMF", "SZ_01", "", "");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"bad", "bad"}, "startTime invalid"},
        {{"bad", ""}, "startTime invalid"},
        {{"bad", "2024-01-01 00:00:00"}, "startTime invalid"},
        {{"", "2024-04-31 00:00:00"}, "endTime invalid"},
        {{"2024-01-01 00:00:00", "2024-01-01T00:00:00"}, "endTime invalid"},
    };
    for (const auto& [bounds, text] : cases) {
      auto got = fn("SMF", "SZ_01", bounds.first, bounds.second);
      ASSERT_FALSE(got.ok()) << bounds.first << " / " << bounds.second;
      EXPECT_EQ(got.error().Text(), text);
    }
  }
}

// Each message must name the table whose statement failed: alarm first, then nbi_alarm_log once
// that is gone too.
TEST_F(SelectionTest, DatabaseErrorsArePassedOn) {
  // No delivery in range: the second statement still runs ("id in (NULL)"),
  // so a missing alarm table shows.
  Drop("alarm");
  auto second = service::GetAlarmOfLog("SMF", "SZ_01", Stamp(50), Stamp(51));
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().Text().find("alarm"), std::string::npos) << second.error().Text();
  EXPECT_FALSE(service::GetAlarmOfAlarmSeq("SMF", "SZ_01", 1).ok());
  EXPECT_FALSE(service::GetAlarmOfEventTime("SMF", "SZ_01", Stamp(1), "").ok());
  Drop("nbi_alarm_log");
  auto first = service::GetAlarmOfLog("SMF", "SZ_01", Stamp(1), "");
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().Text().find("nbi_alarm_log"), std::string::npos) << first.error().Text();
}

// --- the alarm-file task --------------------------------------------------

service::OmcAlarm Alarm(std::int32_t seq, std::string title) {
  // A fixed event time, so only the sequence number and title tell records apart.
  service::OmcAlarm a;
  a.AlarmSeq = seq;
  a.AlarmTitle = std::move(title);
  a.EventTime = "2024-01-01 10:00:00";
  return a;
}

// Reads in binary mode so the trailer bytes arrive unchanged. A missing file gives an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each record is GenAlarm's text followed by the same eight-byte trailer, with no separator
// between records. An empty list gives an empty file.
TEST(AlarmFileContent, JsonThenEightByteTrailerPerAlarm) {
  const std::string trailer("\x00\x00\x00\x0d\x00\x00\x00\x0a", 8);
  const auto a = Alarm(1, "one");
  const auto b = Alarm(2, "two;=");
  EXPECT_EQ(service::AlarmFileContent({}), "");
  const std::string one = service::AlarmFileContent({a});
  EXPECT_EQ(one.size(), service::GenAlarm(a).size() + 8);
  EXPECT_EQ(one.substr(one.size() - 8), trailer);
  EXPECT_EQ(service::AlarmFileContent({a, b}), service::GenAlarm(a) + trailer + service::GenAlarm(b) + trailer);
}

class GenFileTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX and creates a unique directory, so parallel runs do not collide.
    char tmpl[] = "/tmp/qv-genfile-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    meta_.DirRoot = root_;
    meta_.Province = "gd";
    meta_.DeviceCode = "dev01";
    meta_.Time = "20261217120000";
    meta_.Index = "001";
  }
  // The error_code overload keeps a removal failure from throwing during TearDown.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // GenFile prints to stdout; the capture returns exactly what one run printed.
  std::string Run(lib::FileMeta meta, const std::vector<service::OmcAlarm>& data) {
    testsupport::FakeRequest req(conn_, "reqSyncAlarmFile;reqId=7", 5);
    ::testing::internal::CaptureStdout();
    service::GenFile(req, std::move(meta), data);
    return ::testing::internal::GetCapturedStdout();
  }

  std::string root_;
  lib::FileMeta meta_;
  // Take returns the messages sent since the last Take, so each run's messages are checked apart.
  std::shared_ptr<testsupport::FakeConn> conn_ = std::make_shared<testsupport::FakeConn>("srv");
};

// The text file lies under root/province/QV/PZ/OMC/FM/time, with an upper-cased name built from
// province, device code, time and index. The archive is that path plus ".zip".
TEST_F(GenFileTaskTest, WritesFilePrintsMetaAndReportsArchive) {
  const std::vector<service::OmcAlarm> data{Alarm(1, "one"), Alarm(2, "two")};
  const std::string out = Run(meta_, data);
  EXPECT_EQ(out, "meta: &{" + root_ + " gd dev01 20261217120000 001 false }\n");
  const std::string txt = root_ + "/gd/QV/PZ/OMC/FM/20261217120000/GD-FM-OMC-DEV01-V0-20261217120000-001.txt";
  EXPECT_EQ(conn_->Take(), std::vector<std::string>{"send 7 ackSyncAlarmFileResult;reqId=2;result=succ;fileName=" +
                                                    txt + ".zip;resDesc=succ"});
  EXPECT_EQ(ReadFile(txt), service::AlarmFileContent(data));
  EXPECT_TRUE(std::filesystem::exists(txt + ".zip"));

  // A record that already carries a request id keeps it; a taken name moves
  // to the next index, which the line and the result show.
  auto meta = meta_;
  meta.ReqId = "9";
  EXPECT_EQ(Run(meta, data), "meta: &{" + root_ + " gd dev01 20261217120000 002 false 9}\n");
  auto sent = conn_->Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(";reqId=9;result=succ;fileName=" + root_), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("-002.txt.zip;resDesc=succ"), std::string::npos) << sent[0];
}

// A failure sends nothing and prints nothing; one error line tells why.
TEST_F(GenFileTaskTest, FailureSendsNothingAndLogsOneLine) {
  // A regular file named gd blocks directory creation, so the stat in the error line reports "Not
  // a directory".
  std::ofstream(root_ + "/gd").put('x');  // the province step is a file
  testsupport::LogCapture log;
  EXPECT_EQ(Run(meta_, {Alarm(1, "one")}), "");
  EXPECT_TRUE(conn_->Take().empty());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_EQ(lines[0], "alarm file not written: stat " + root_ + "/gd/QV/PZ/OMC/FM/20261217120000: Not a directory");
}

// A statement that fails half-way through the pages removes the file begun.
TEST_F(GenFileTaskTest, PageFailureLeavesNoFile) {
  // This overload reads pages through the callback until one fails or comes back empty. Here the
  // second read fails after one record has been written.
  int calls = 0;
  testsupport::FakeRequest req(conn_, "reqSyncAlarmFile;reqId=7", 5);
  testsupport::LogCapture log;
  service::GenFile(req, meta_, [&]() -> base::Result<std::vector<service::OmcAlarm>> {
    if (++calls == 1) return std::vector<service::OmcAlarm>{Alarm(1, "one")};
    return base::Error(base::ErrorKind::kDatabase, "Error 2013 (HY000): Lost connection");
  });
  EXPECT_TRUE(conn_->Take().empty());
  EXPECT_TRUE(log.Contains("alarm file not written: Error 2013 (HY000): Lost connection")) << log.Text();
  std::size_t files = 0;
  // Counts regular files anywhere under the root. Zero means the begun .txt was removed and no
  // .zip was made.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

// A client that leaves while its file is written: the task stops at the
// next page, removes both files and says so in one line; at the end of the
// pages it stops before the archive.
TEST_F(GenFileTaskTest, EndedConnectionStopsTheTaskAndRemovesItsFiles) {
  // The last callback reports the client as alive only for its first endAfter calls. With 1 it
  // turns false after the first page, so only one read happens. With 3 all three reads happen, the
  // third returning an empty page, and the end is found only before the archive.
  for (int endAfter : {1, 3}) {
    SCOPED_TRACE(endAfter);
    int calls = 0;
    int asked = 0;
    testsupport::FakeRequest req(conn_, "reqSyncAlarmFile;reqId=7", 5);
    testsupport::LogCapture log;
    ::testing::internal::CaptureStdout();
    service::GenFile(
        req, meta_,
        [&]() -> base::Result<std::vector<service::OmcAlarm>> {
          if (++calls > 2) return std::vector<service::OmcAlarm>{};
          return std::vector<service::OmcAlarm>{Alarm(calls, "one")};
        },
        [&] { return ++asked <= endAfter; });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls, endAfter == 1 ? 1 : 3);  // no page read after the end is seen
    EXPECT_TRUE(conn_->Take().empty());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    // The line names the connection id and the unfinished .txt file.
    EXPECT_EQ(lines[0], "connID=" + std::to_string(conn_->GetConnID()) +
                            " has ended: alarm file GD-FM-OMC-DEV01-V0-20261217120000-001.txt not finished, removed");
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
  }
}

}  // namespace
