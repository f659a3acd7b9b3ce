/*
 * Exercises the alarm-file writer: how a FileMeta becomes a directory path and base name, how
 * GenFile picks the next free index there and writes the text file plus a one-entry deflated zip
 * of it, and how failures leave nothing behind. Each fixture test works in its own mkdtemp
 * directory, which TearDown removes. Archives are read back through libzip with a consistency
 * check, so a truncated or malformed zip fails the test. FullDiskTest mounts a 64 KiB tmpfs to
 * provoke write errors, and is skipped where mounting is refused.
 */
#include "lib/file.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Only root, province and device vary between tests; the fixed Time and Index "001" keep expected
// names predictable, e.g. GD-FM-OMC-DEV01-V0-20261217113005-001.
lib::FileMeta Meta(std::string root, std::string province = "gd", std::string device = "dev01") {
  lib::FileMeta m;
  m.DirRoot = std::move(root);
  m.Province = std::move(province);
  m.DeviceCode = std::move(device);
  m.Time = "20261217113005";
  m.Index = "001";
  return m;
}

// Reads the whole file as bytes, so embedded NUL bytes survive; a missing file gives an empty
// string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Masks with 07777 so file-type bits do not disturb comparisons such as 0666; a failed stat is
// recorded as a test failure and yields 0.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// One archive member: its stored name, its compression method as zip_stat reports it, and its
// uncompressed contents.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::string data;
};

// Every entry of the archive, read back through libzip with a consistency check.
std::vector<Entry> ReadArchive(const std::string& path) {
  std::vector<Entry> out;
  int code = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency when opening, so a half-written
  // archive fails here instead of reading as if whole.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (za == nullptr) {
    ADD_FAILURE() << "zip_open " << path << " failed: " << code;
    return out;
  }
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // The buffer is sized from the uncompressed size, and the read below must fill it exactly; a
    // short read counts as a failure.
    Entry e{st.name, st.comp_method, std::string(static_cast<std::size_t>(st.size), '\0')};
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      EXPECT_EQ(zip_fread(f, e.data.data(), e.data.size()), static_cast<zip_int64_t>(e.data.size()));
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  // zip_discard closes without writing anything back, since the archive was only read.
  zip_discard(za);
  return out;
}

// Formats with three digits, e.g. 7 gives "007", the form of the Index values GenFile assigns.
std::string IndexText(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", i);
  return buf;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, giving each test a fresh directory.
    char tmpl[] = "/tmp/qv-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing if removal fails.
    fs::remove_all(root_, ec);
  }
  std::string root_;
};

TEST(FileNames, DirectoryAndBaseName) {
  struct Case {
    lib::FileMeta meta;
    std::string dir;
    std::string name;
  };
  // The directory is root, province as given, then QV/PZ/OMC/FM and the time; the base name
  // upper-cases province and device and joins them with the fixed parts, time and index.
  const Case cases[] = {
      {Meta("/srv/ftp"), "/srv/ftp/gd/QV/PZ/OMC/FM/20261217113005", "GD-FM-OMC-DEV01-V0-20261217113005-001"},
      // A root ending in "/" gives a doubled one; an empty root starts at "/".
      {Meta("/srv/ftp/"), "/srv/ftp//gd/QV/PZ/OMC/FM/20261217113005", "GD-FM-OMC-DEV01-V0-20261217113005-001"},
      {Meta(""), "/gd/QV/PZ/OMC/FM/20261217113005", "GD-FM-OMC-DEV01-V0-20261217113005-001"},
      // Parts go in unchanged, ";" and "=" included; only letters change case.
      {Meta("/r;x=1", "Sh;=", "a-b_c"), "/r;x=1/Sh;=/QV/PZ/OMC/FM/20261217113005",
       "SH;=-FM-OMC-A-B_C-V0-20261217113005-001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib::DirPath(c.meta), c.dir);
    EXPECT_EQ(lib::GetName(c.meta), c.name);
  }
}

// HasDir only reports whether the path exists: true for any kind of entry, false when a component
// is absent, and an error only when the lookup itself fails, as through a regular file.
TEST_F(FileTest, HasDirTellsMissingFromFailure) {
  ASSERT_TRUE(std::ofstream(root_ + "/plain").good());
  auto dir = lib::HasDir(root_);
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(*dir);
  auto file = lib::HasDir(root_ + "/plain");  // any kind counts
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(*file);
  auto missing = lib::HasDir(root_ + "/none/deeper");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  auto broken = lib::HasDir(root_ + "/plain/below");  // not a directory: a failure
  EXPECT_FALSE(broken.ok());
}

TEST_F(FileTest, WritesAlarmFileAndArchiveHoldingIt) {
  // umask 0 lets the test see the exact modes GenFile requests; it is restored right after the
  // call so later tests are unaffected.
  const mode_t old = ::umask(0);
  auto meta = Meta(root_);
  // The content holds NUL bytes, so both files must be written by length, not as C strings.
  const std::string content = std::string("{\"a\":1}") + std::string("\0\0\0\x0d\0\0\0\x0a", 8);
  auto got = lib::GenFile(meta, content);
  ::umask(old);
  ASSERT_TRUE(got.ok()) << got.error().Text();

  const std::string dir = root_ + "/gd/QV/PZ/OMC/FM/20261217113005";
  const std::string txt = dir + "/GD-FM-OMC-DEV01-V0-20261217113005-001.txt";
  // The returned path is the archive's: the text file's path with ".zip" appended.
  EXPECT_EQ(*got, txt + ".zip");
  EXPECT_EQ(meta.Index, "001");
  EXPECT_EQ(ReadFile(txt), content);
  EXPECT_EQ(Mode(txt), 0666u);
  EXPECT_EQ(Mode(*got), 0666u);
  // Every directory level created, not only the last, gets 0777.
  for (const std::string& d : {root_ + "/gd", root_ + "/gd/QV/PZ", dir}) EXPECT_EQ(Mode(d), 0777u) << d;

  auto entries = ReadArchive(*got);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "GD-FM-OMC-DEV01-V0-20261217113005-001.txt");
  // The one entry is deflated and named after the text file alone, with no directory parts.
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[0].data, content);
}

TEST_F(FileTest, ExistingDirectoryIsReusedAndNamesAreNeverReplaced) {
  auto first = Meta(root_);
  ASSERT_TRUE(lib::GenFile(first, "one").ok());
  auto second = Meta(root_);
  auto got = lib::GenFile(second, "two");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // The second call in the same second finds 001 taken, takes 002 and writes into the existing
  // directory without touching the first pair.
  EXPECT_EQ(second.Index, "002");
  const std::string dir = root_ + "/gd/QV/PZ/OMC/FM/20261217113005/";
  EXPECT_EQ(*got, dir + "GD-FM-OMC-DEV01-V0-20261217113005-002.txt.zip");
  EXPECT_EQ(ReadFile(dir + "GD-FM-OMC-DEV01-V0-20261217113005-001.txt"), "one");
  EXPECT_EQ(ReadFile(dir + "GD-FM-OMC-DEV01-V0-20261217113005-002.txt"), "two");
  EXPECT_EQ(ReadArchive(dir + "GD-FM-OMC-DEV01-V0-20261217113005-001.txt.zip").at(0).data, "one");

  // An archive left without its alarm file also holds its name.
  ASSERT_TRUE(std::ofstream(dir + "GD-FM-OMC-DEV01-V0-20261217113005-003.txt.zip").good());
  auto third = Meta(root_);
  got = lib::GenFile(third, "three");
  ASSERT_TRUE(got.ok());
  // The empty 003 archive marks its index as used, so the next call skips to 004 and leaves that
  // archive as it was.
  EXPECT_EQ(third.Index, "004");
  EXPECT_FALSE(fs::exists(dir + "GD-FM-OMC-DEV01-V0-20261217113005-003.txt"));
  EXPECT_EQ(fs::file_size(dir + "GD-FM-OMC-DEV01-V0-20261217113005-003.txt.zip"), 0u);
}

TEST_F(FileTest, ConcurrentRequestsOfOneSecondGetSeparateFiles) {
  constexpr int kTasks = 12;
  std::vector<std::string> paths(kTasks);
  std::vector<std::string> indexes(kTasks);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    // Each thread has its own meta, all naming the same second, so indices must be claimed without
    // two threads taking the same one.
    tasks.emplace_back([&, i] {
      auto meta = Meta(root_);
      auto got = lib::GenFile(meta, "content of task " + std::to_string(i));
      if (got.ok()) paths[i] = *got;
      indexes[i] = meta.Index;
    });
  }
  for (auto& t : tasks) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTasks));
  std::set<std::string> wantIndexes;
  for (int i = 1; i <= kTasks; ++i) wantIndexes.insert(IndexText(i));
  // The indices handed out are exactly 001 to 012: no gaps, no repeats.
  EXPECT_EQ(std::set<std::string>(indexes.begin(), indexes.end()), wantIndexes);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_FALSE(paths[i].empty()) << i;
    // Dropping the 4-character ".zip" suffix gives the text file's path.
    const std::string txt = paths[i].substr(0, paths[i].size() - 4);
    const std::string want = "content of task " + std::to_string(i);
    EXPECT_EQ(ReadFile(txt), want);
    auto entries = ReadArchive(paths[i]);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, want);
    EXPECT_EQ(entries[0].name, fs::path(txt).filename().string());
  }
  // Exactly one .txt and one .zip per task: no stray or duplicate files remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/gd/QV/PZ/OMC/FM/20261217113005"),
                          fs::directory_iterator()),
            2 * kTasks);
}

TEST_F(FileTest, FailsWhenTheDirectoryCannotBeMade) {
  // The province step is a regular file: nothing below it can be created.
  ASSERT_TRUE(std::ofstream(root_ + "/gd").good());
  auto meta = Meta(root_);
  // No directory can be made through a regular file, and GenFile fails the same way.
  EXPECT_FALSE(lib::CreateDir(meta).ok());
  auto got = lib::GenFile(meta, "x");
  EXPECT_FALSE(got.ok());

  // The directory of the second exists as a file: the alarm file fails.
  fs::remove(root_ + "/gd");
  fs::create_directories(root_ + "/gd/QV/PZ/OMC/FM");
  ASSERT_TRUE(std::ofstream(root_ + "/gd/QV/PZ/OMC/FM/20261217113005").good());
  auto meta2 = Meta(root_);
  auto dir = lib::CreateDir(meta2);  // exists, whatever its kind
  ASSERT_TRUE(dir.ok());
  // With the last directory step being a file, creating the alarm file inside it fails.
  EXPECT_FALSE(lib::GenFile(meta2, "x").ok());
}

// Every regular file below dir.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  // Only regular files count, so empty directories left by the writer are not leftovers.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path().string());
  }
  return out;
}

// A small tmpfs as a full disk; the test is skipped where mounting is not
// allowed.
class FullDiskTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    mnt_ = root_ + "/mnt";
    fs::create_directories(mnt_);
    // mount needs privilege; without it the test is skipped rather than failed.
    if (::mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH detaches the mount at once, so the tree can be removed after it.
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
    FileTest::TearDown();
  }
  std::string mnt_;
  bool mounted_ = false;
};

// The alarm file that no longer fits, or an archive that no longer fits
// beside it, leaves neither file: no partial .txt, no 0-byte .zip.
TEST_F(FullDiskTest, NothingHalfWrittenIsLeft) {
  struct Case {
    std::size_t bytes;
    const char* what;
  };
  // Random-looking text does not deflate: its archive is as large as the file.
  std::string noise;
  // A fixed seed gives the same noise on every run; each character is one of 90 printable values
  // from '!' upward.
  std::uint32_t x = 12345;
  for (int i = 0; i < 200 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>('!' + (x >> 16) % 90);
  }
  // 200 KiB of text cannot fit on the 64 KiB disk, so an append fails; 40 KiB fits as text, but
  // its archive, about as large, does not fit beside it, so Finish fails.
  const Case cases[] = {{200 * 1024, "alarm file beyond the disk"}, {40 * 1024, "archive beyond the disk"}};
  for (const auto& c : cases) {
    auto meta = Meta(mnt_);
    auto w = lib::AlarmFileWriter::Create(meta);
    ASSERT_TRUE(w.ok()) << w.error().Text();
    base::Status err;
    // Appends in 1000-byte chunks and stops at the first error.
    for (std::size_t at = 0; at < c.bytes && err.ok(); at += 1000) {
      err = (*w)->Append(std::string_view(noise).substr(at, 1000));
    }
    // An append error is the outcome; otherwise Finish, which writes the archive, decides it.
    base::Result<std::string> done = !err.ok() ? base::Result<std::string>(err.error()) : (*w)->Finish();
    EXPECT_FALSE(done.ok()) << c.what;
    // The writer is destroyed before the check, so the directory is inspected only after the
    // writer is gone.
    w->reset();
    EXPECT_EQ(FilesBelow(mnt_), std::vector<std::string>{}) << c.what;
  }
  // A file that fits is written whole, with its archive.
  auto meta = Meta(mnt_);
  auto small = lib::GenFile(meta, "abc");
  ASSERT_TRUE(small.ok()) << small.error().Text();
  // The text file and its archive, nothing else.
  EXPECT_EQ(FilesBelow(mnt_).size(), 2u);
}

}  // namespace
