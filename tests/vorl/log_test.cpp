/*
 * Tests vorl::log::LogSink and the global logging macros. Each LogTest case builds a sink whose
 * console is an anonymous temporary FILE and whose log directory is private to the test. It feeds
 * the sink spdlog messages through Log, then reads the console back with ReadStream, plain log
 * files with ReadAll, and zip archives with ZipEntry. The cases cover line layout, line-sink
 * capture, the one-time switch to a file, buffering and periodic flushing, rotation by size and by
 * date, start-up cleanup, and falling back to the console. LogFullDiskTest repeats the file path
 * on a small tmpfs that it fills, to cover a full disk.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vorl/log.h"
#include "vorl/log_sink.h"
#include "support/zip_entry.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads in binary mode so bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Flushes what the sink wrote through this same FILE* and rewinds, so the whole console is read
// from its start. The stream is left after a read, so a caller must seek before the sink writes to
// it again.
std::string ReadStream(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

using testsupport::ZipEntry;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // directory; remove_all clears whatever an earlier run left, so each test starts with no
    // directory.
    dir_ = fs::temp_directory_path() / ("qv_log_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // tmpfile gives a read/write stream with no name, closed by console_'s fclose deleter when the
    // fixture ends.
    console_.reset(std::tmpfile());
    ASSERT_TRUE(console_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  vorl::log::SinkOptions Opts() {
    vorl::log::SinkOptions o;
    o.flushPeriod = 1h;  // nothing flushes on its own unless a test says so
    o.console = console_.get();
    return o;
  }

  // Builds the message by hand with the fixed location vorl/server.cpp:88 and logger "vorl", so
  // expected strings can spell that location out. The default time is taken fresh at each call.
  static void Log(vorl::log::LogSink& sink, std::string_view text,
                  std::chrono::system_clock::time_point t = std::chrono::system_clock::now(),
                  spdlog::level::level_enum level = spdlog::level::info) {
    spdlog::details::log_msg msg(t, spdlog::source_loc{"vorl/server.cpp", 88, ""}, "vorl", level,
                                 spdlog::string_view_t(text.data(), text.size()));
    sink.log(msg);
  }

  fs::path dir_;
  // Null until SetUp; owns the console FILE and closes it with fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> console_{nullptr, &std::fclose};
};

TEST_F(LogTest, LineLayout) {
  vorl::log::LogSink sink(Opts());
  // The expected stamp is formatted with localtime_r from the same seconds, so the test holds in
  // any time zone; the 123456 microseconds must appear as a six-digit fraction.
  const auto t = std::chrono::system_clock::from_time_t(1797505323) + 123456us;
  Log(sink, "Add Router msgID = 1", t);
  Log(sink, "d", t, spdlog::level::debug);
  Log(sink, "e", t, spdlog::level::err);

  std::time_t secs = 1797505323;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  const std::string s(stamp);
  // Each line is stamp, fraction, level name in capitals in brackets, file:line, ": ", text,
  // newline. The debug line appears too, so this sink does not drop lines below info.
  EXPECT_EQ(ReadStream(console_.get()), s + ".123456 [INFO] vorl/server.cpp:88: Add Router msgID = 1\n" + s +
                                            ".123456 [DEBUG] vorl/server.cpp:88: d\n" + s +
                                            ".123456 [ERROR] vorl/server.cpp:88: e\n");
}

// The macro records its call site relative to the repository root. line is __LINE__ - 1, the line
// of the VLOG_DEBUG call, and the anchored regex allows exactly one output line.
TEST(GlobalLog, MacrosWriteRepoRelativeSourceToStderr) {
  ::testing::internal::CaptureStderr();
  VLOG_DEBUG("hex {}", "ff01");
  const int line = __LINE__ - 1;
  const std::string out = ::testing::internal::GetCapturedStderr();
  const std::regex re(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[DEBUG\] tests/vorl/log_test\.cpp:)" +
                      std::to_string(line) + R"(: hex ff01\n$)");
  EXPECT_TRUE(std::regex_match(out, re)) << out;
}

TEST_F(LogTest, LineSinkTakesEachLineInsteadOfConsoleOrFile) {
  vorl::log::LogSink sink(Opts());
  std::string got;
  // SetLineSink reports whether a line sink was already set: false here, true below when this one
  // is removed with an empty function.
  EXPECT_FALSE(sink.SetLineSink([&](std::string_view line) { got.append(line); }));
  Log(sink, "to the sink");
  EXPECT_EQ(ReadStream(console_.get()), "");
  std::fseek(console_.get(), 0, SEEK_END);  // from reading back to writing
  EXPECT_NE(got.find("[INFO] vorl/server.cpp:88: to the sink\n"), std::string::npos) << got;

  // Removed, the console has the lines again; with a file, the sink still takes them all.
  EXPECT_TRUE(sink.SetLineSink({}));
  Log(sink, "to the console");
  EXPECT_NE(ReadStream(console_.get()).find("to the console\n"), std::string::npos);
  // With a line sink set, even a sink switched to a file hands every line to the callback. The
  // file opens only at a line it takes, so it is never created here.
  sink.SwitchToFile(dir_.string(), "agent.log");
  sink.SetLineSink([&](std::string_view line) { got.append(line); });
  Log(sink, "again to the sink");
  sink.flush();
  EXPECT_FALSE(fs::exists(dir_ / "agent.log"));
  EXPECT_NE(got.find("again to the sink\n"), std::string::npos) << got;
}

TEST(GlobalLog, LineSinkCapturesAndRestores) {
  std::string got;
  // The global SetLineSink returns the sink it replaces. Putting that one back hands this test's
  // own sink back (truthy), and later tests see stderr again.
  auto before = vorl::log::SetLineSink([&](std::string_view line) { got.append(line); });
  VLOG_INFO("captured {}", 1);
  auto mine = vorl::log::SetLineSink(std::move(before));
  EXPECT_TRUE(mine);
  EXPECT_NE(got.find("] tests/vorl/log_test.cpp:"), std::string::npos) << got;
  EXPECT_NE(got.find(": captured 1\n"), std::string::npos) << got;
}

// SwitchToFile creates the directory chain at once but opens the file only at the next line; only
// the first switch counts.
TEST_F(LogTest, SwitchCreatesDirectoryAndOpensAtFirstLine) {
  vorl::log::LogSink sink(Opts());
  Log(sink, "before");
  sink.SwitchToFile((dir_ / "a" / "b").string(), "/agent.log");  // leading "/" stays under the dir
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "agent.log"));
  Log(sink, "after");
  sink.SwitchToFile((dir_ / "other").string(), "x.log");  // later calls do nothing
  Log(sink, "again");
  sink.flush();

  const std::string file = ReadAll(dir_ / "a" / "b" / "agent.log");
  EXPECT_NE(file.find("[INFO] vorl/server.cpp:88: after\n"), std::string::npos);
  EXPECT_NE(file.find(": again\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "other"));
  const std::string console = ReadStream(console_.get());
  EXPECT_NE(console.find(": before\n"), std::string::npos);
  EXPECT_EQ(console.find("after"), std::string::npos) << "the file takes the lines alone";
}

TEST_F(LogTest, EmptyFileNameKeepsConsoleForGood) {
  vorl::log::LogSink sink(Opts());
  // An empty file name also uses up the one switch, so the named switch after it is ignored and
  // the console stays.
  sink.SwitchToFile(dir_.string(), "");
  sink.SwitchToFile(dir_.string(), "x.log");
  Log(sink, "still here");
  EXPECT_NE(ReadStream(console_.get()).find(": still here\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.log"));
}

TEST_F(LogTest, BufferedUntilFlush) {
  vorl::log::LogSink sink(Opts());
  sink.SwitchToFile(dir_.string(), "x.log");
  Log(sink, "held");
  // The file exists from the first line but holds nothing until flush; the 1h flushPeriod from
  // Opts rules out a timed flush.
  EXPECT_EQ(fs::file_size(dir_ / "x.log"), 0u) << "lines stay in the buffer until a flush";
  sink.flush();
  EXPECT_NE(ReadAll(dir_ / "x.log").find(": held\n"), std::string::npos);
}

TEST_F(LogTest, FlushedOnThePeriod) {
  auto o = Opts();
  // Overrides the hour from Opts, so only the sink's own timer can write the line out.
  o.flushPeriod = 20ms;
  vorl::log::LogSink sink(o);
  sink.SwitchToFile(dir_.string(), "x.log");
  Log(sink, "periodic");
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {  // up to 10 s; normally the first few rounds
    std::this_thread::sleep_for(20ms);
    seen = ReadAll(dir_ / "x.log").find(": periodic\n") != std::string::npos;
  }
  EXPECT_TRUE(seen);
}

TEST_F(LogTest, RotatesBySizeIntoZips) {
  auto o = Opts();
  // Worked size: a line is 26 stamp + 8 " [INFO] " + 20 "vorl/server.cpp:88: " + 66 text + 1
  // newline = 121 bytes. Two lines (242) fit under 300 and three (363) do not, so ten lines give
  // several pieces.
  o.maxFileSize = 300;
  std::vector<std::string> lines;
  {
    vorl::log::LogSink sink(o);
    sink.SwitchToFile(dir_.string(), "x.log");
    for (int i = 0; i < 10; ++i) {
      lines.push_back("line " + std::to_string(i) + std::string(60, 'z'));
      Log(sink, lines.back());
    }
  }  // the destructor finishes the queued archives

  std::vector<fs::path> zips;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().extension() == ".zip") zips.push_back(e.path());
  }
  std::sort(zips.begin(), zips.end(), [](const fs::path& a, const fs::path& b) {
    // The stem of x.log.DATE.N.zip is x.log.DATE.N; its extension without the dot is the counter,
    // compared as a number so 10 sorts after 9.
    auto n = [](const fs::path& p) { return std::stoi(p.stem().extension().string().substr(1)); };
    return n(a) < n(b);
  });
  ASSERT_GE(zips.size(), 3u);
  std::string all;
  for (const auto& z : zips) {
    std::string entry;
    const std::string body = ZipEntry(z, &entry);
    // Each zip holds one entry named after the zip without ".zip"; ZipEntry returns the entry's
    // body and stores its name.
    EXPECT_EQ(entry + ".zip", z.filename().string());
    EXPECT_LE(body.size(), 300u);
    EXPECT_FALSE(fs::exists(dir_ / entry)) << "the moved-aside file goes once zipped";
    all += body;
  }
  all += ReadAll(dir_ / "x.log");
  std::size_t pos = 0;
  for (const auto& l : lines) {  // every line exactly once, in order
    // Searching from the previous match forces the lines to appear in order across pieces and the
    // live file.
    const std::size_t at = all.find(": " + l + "\n", pos);
    ASSERT_NE(at, std::string::npos) << l;
    pos = at + l.size();
  }
  // Ten newlines in all means no line was written twice.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 10);
}

TEST_F(LogTest, ConcurrentWritersAcrossRotations) {
  auto o = Opts();
  o.maxFileSize = 4096;
  // A 4096-byte limit with a 1ms flush makes the four writers cross many rotations while flushes
  // run.
  o.flushPeriod = 1ms;
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  {
    vorl::log::LogSink sink(o);
    sink.SwitchToFile(dir_.string(), "x.log");
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&sink, t] {
        for (int i = 0; i < kLines; ++i) Log(sink, "w" + std::to_string(t) + " n" + std::to_string(i) + " end");
      });
    }
    for (auto& w : writers) w.join();
  }
  // Zipped pieces, and raw ones where more waited than the bound allows.
  std::string all;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string entry;
    // Pieces still waiting when the sink ends stay raw, so every file is read: zipped ones through
    // ZipEntry, the rest directly.
    all += e.path().extension() == ".zip" ? ZipEntry(e.path(), &entry) : ReadAll(e.path());
  }
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[INFO\] vorl/server\.cpp:88: w(\d) n(\d+) end)");
  std::set<std::string> seen;
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    // insert returns false for a thread:index pair already seen, which catches duplicated lines;
    // the total count then catches lost ones.
    EXPECT_TRUE(seen.insert(m[1].str() + ":" + m[2].str()).second) << l;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogTest, RotatesAtDateChangeUnderTheOldDate) {
  const auto day1 = std::chrono::system_clock::now();
  // A day later is always a later local date. The first rotation therefore archives under day1's
  // date with counter 1.
  const auto day2 = day1 + 24h;
  std::time_t t1 = std::chrono::system_clock::to_time_t(day1);
  std::tm tm{};
  localtime_r(&t1, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &tm);
  {
    vorl::log::LogSink sink(Opts());
    sink.SwitchToFile(dir_.string(), "x.log");
    Log(sink, "first day", day1);
    Log(sink, "late line of the first day", day1);
    Log(sink, "second day", day2);
    // A line stamped earlier than the current file's date goes into the current file rather than
    // reopening the old date.
    Log(sink, "a straggler from before midnight", day1);  // no rotation back
  }
  std::string entry;
  const std::string old = ZipEntry(dir_ / (std::string("x.log.") + date + ".1.zip"), &entry);
  EXPECT_NE(old.find(": first day\n"), std::string::npos);
  EXPECT_NE(old.find(": late line of the first day\n"), std::string::npos);
  EXPECT_EQ(old.find("second day"), std::string::npos);
  const std::string cur = ReadAll(dir_ / "x.log");
  EXPECT_NE(cur.find(": second day\n"), std::string::npos);
  EXPECT_NE(cur.find(": a straggler from before midnight\n"), std::string::npos);
}

TEST_F(LogTest, FallsBackToConsoleAndRetriesOpening) {
  vorl::log::LogSink sink(Opts());
  sink.SwitchToFile(dir_.string(), "x.log");
  // A directory at the file's path makes opening fail, so the line goes to the console; after its
  // removal the next line retries the open.
  fs::create_directories(dir_ / "x.log");  // a directory in the file's way
  Log(sink, "cannot open");
  EXPECT_NE(ReadStream(console_.get()).find(": cannot open\n"), std::string::npos);
  fs::remove(dir_ / "x.log");
  Log(sink, "opened now");
  sink.flush();
  EXPECT_NE(ReadAll(dir_ / "x.log").find(": opened now\n"), std::string::npos);
  EXPECT_EQ(ReadStream(console_.get()).find("opened now"), std::string::npos);
}

TEST_F(LogTest, LeftoversOfAnEndedProcessArchived) {
  fs::create_directories(dir_);
  // A raw piece with no zip gets zipped; a raw piece whose zip already exists is removed; an
  // unfinished zip with a suffix aged two hours is removed; a name outside the pattern is kept.
  std::ofstream(dir_ / "x.log.20261201.1") << "old line\n";
  std::ofstream(dir_ / "x.log.20261201.2") << "zipped already\n";
  std::ofstream(dir_ / "x.log.20261201.2.zip") << "z";
  std::ofstream(dir_ / "x.log.20261201.3.zip.Ab12Cd") << "partial";
  fs::last_write_time(dir_ / "x.log.20261201.3.zip.Ab12Cd", fs::file_time_type::clock::now() - 2h);
  std::ofstream(dir_ / "x.log.notes") << "kept";
  {
    vorl::log::LogSink sink(Opts());
    sink.SwitchToFile(dir_.string(), "x.log");
  }
  std::string entry;
  EXPECT_EQ(ZipEntry(dir_ / "x.log.20261201.1.zip", &entry), "old line\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.log.20261201.1"));
  EXPECT_FALSE(fs::exists(dir_ / "x.log.20261201.2"));
  EXPECT_FALSE(fs::exists(dir_ / "x.log.20261201.3.zip.Ab12Cd"));
  EXPECT_TRUE(fs::exists(dir_ / "x.log.notes"));
}

TEST_F(LogTest, OldArchivesRemoved) {
  fs::create_directories(dir_);
  const fs::path oldZip = dir_ / "x.log.20200101.1.zip";
  const fs::path recentZip = dir_ / "x.log.20200102.1.zip";
  const fs::path otherZip = dir_ / "y.log.20200101.1.zip";
  for (const auto& p : {oldZip, recentZip, otherZip}) std::ofstream(p) << "z";
  const auto now = fs::file_time_type::clock::now();
  // 32 days old is removed and 30 days kept, so the age limit lies between them; the other log's
  // 40-day archive is outside this sink's name.
  fs::last_write_time(oldZip, now - 32 * 24h);
  fs::last_write_time(recentZip, now - 30 * 24h);
  fs::last_write_time(otherZip, now - 40 * 24h);
  {
    vorl::log::LogSink sink(Opts());
    sink.SwitchToFile(dir_.string(), "x.log");
  }
  EXPECT_FALSE(fs::exists(oldZip));
  EXPECT_TRUE(fs::exists(recentZip));
  EXPECT_TRUE(fs::exists(otherZip)) << "only this log's archives are touched";
}

TEST_F(LogTest, PiecesPastTheBoundKeptUnzippedThenZippedAtNextStart) {
  auto o = Opts();
  o.maxFileSize = 300;
  // With no waiting pieces allowed, each rotated piece stays raw and the console reports it as
  // kept unzipped.
  o.maxWaitingPieces = 0;  // every piece is past the bound
  std::vector<std::string> lines;
  {
    vorl::log::LogSink sink(o);
    sink.SwitchToFile(dir_.string(), "x.log");
    for (int i = 0; i < 6; ++i) {
      lines.push_back("line " + std::to_string(i) + std::string(60, 'z'));
      Log(sink, lines.back());
    }
  }
  std::vector<fs::path> raw;
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
    if (e.path().filename() != "x.log") raw.push_back(e.path());
  }
  ASSERT_GE(raw.size(), 2u);
  const std::string console = ReadStream(console_.get());
  for (const auto& p : raw) EXPECT_NE(console.find(p.string() + " is kept unzipped\n"), std::string::npos) << console;

  {  // the next start zips them
    // A fresh sink switching to the same file zips the raw pieces left behind and removes them.
    vorl::log::LogSink sink(Opts());
    sink.SwitchToFile(dir_.string(), "x.log");
  }
  std::string all;
  for (const auto& p : raw) {
    std::string entry;
    all += ZipEntry(fs::path(p.string() + ".zip"), &entry);
    EXPECT_FALSE(fs::exists(p));
  }
  all += ReadAll(dir_ / "x.log");
  for (const auto& l : lines) EXPECT_NE(all.find(": " + l + "\n"), std::string::npos) << l;
}

// The log directory on a small tmpfs that the test fills; skipped where
// mounting is not permitted.
class LogFullDiskTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    fs::create_directories(dir_);
    // Mounting needs privileges; without them the test is skipped and mounted_ stays false, so
    // TearDown does not unmount.
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH unmounts lazily, so files the sink may still hold open do not block it.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    LogTest::TearDown();
  }
  // Takes all free space of the tmpfs.
  void Fill() {
    std::FILE* f = std::fopen((dir_ / "filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Unbuffered, so each fwrite reaches the file system at once and the loop ends at the first
    // block the tmpfs cannot take whole.
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  std::set<std::string> Names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  static std::size_t Count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // Restarting at at + 1 also counts overlapping matches.
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
  bool mounted_ = false;
};

TEST_F(LogFullDiskTest, NoRotationWhileWritesFailOneLineEachWayThenResumes) {
  auto o = Opts();
  // Worked size: a "before" line is about 26 + 8 + 20 + 1008 + 1 = 1063 bytes, about 15 per 16 KiB
  // piece, so the forty lines rotate more than once before the disk is filled.
  o.maxFileSize = 16 * 1024;
  vorl::log::LogSink sink(o);
  sink.SwitchToFile(dir_.string(), "x.log");
  const std::string pad(1000, 'p');
  for (int i = 0; i < 40; ++i) Log(sink, "before " + std::to_string(i) + pad);
  sink.flush();
  // Waits until the queued archives are done, so Names sees a settled directory.
  sink.WaitArchived();
  Fill();
  const std::set<std::string> beforeFull = Names();

  // 25 size limits' worth, then a retry that fails too.
  for (int i = 0; i < 400; ++i) Log(sink, "while full " + std::to_string(i) + pad);
  sink.flush();
  sink.WaitArchived();
  EXPECT_EQ(Names(), beforeFull) << "no rotated piece appears while the file takes nothing";

  fs::remove(dir_ / "filler");
  sink.flush();  // the periodic retry, run at once
  Log(sink, "after");
  sink.flush();
  sink.WaitArchived();

  const std::string console = ReadStream(console_.get());
  // One error line, one dropped-lines report and one "written again" note show that the failure is
  // reported once rather than once per line.
  EXPECT_EQ(Count(console, "[ERROR] vorl/log_sink.cpp:"), 1u) << console;
  EXPECT_EQ(Count(console, "log file " + (dir_ / "x.log").string() +
                               " cannot be written: No space left on device; "
                               "lines are dropped until it can\n"),
            1u)
      << console;
  EXPECT_EQ(Count(console, " lines were dropped\n"), 1u) << console;
  std::string file;  // the pieces (the line "after" may have rotated), then the file
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string entry;
    if (e.path().extension() == ".zip") file += ZipEntry(e.path(), &entry);
  }
  const std::string live = ReadAll(dir_ / "x.log");
  EXPECT_NE(live.find(": after\n"), std::string::npos) << "logging goes on into the file";
  file += live;
  EXPECT_EQ(Count(file, " written again; "), 1u);
  // Whatever reached the file is whole lines: the rest of a buffer the full
  // disk cut was written first.
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[(INFO|ERROR)\] [a-z/_]+\.cpp:\d+: .*)");
  std::istringstream in(file);
  for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, line)) << l.substr(0, 80);
}

}  // namespace
