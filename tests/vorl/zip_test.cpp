/*
 * Zips about 200 KB of log-like text at deflate levels 1 and 9. It reads each archive back to
 * check that the content is unchanged and stored with deflate, and expects level 1 to give the
 * larger entry.
 */
#include "vorl/zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/zip_entry.h"

namespace {
namespace fs = std::filesystem;

using testsupport::ZipEntry;

TEST(Zip, DeflatesAtTheGivenLevel) {
  const fs::path dir = fs::temp_directory_path() / ("qv_zip_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string text;
  // The multiplier and modulus vary the number on each line, so the lines are not all alike.
  for (int i = 0; text.size() < 200000; ++i)
    text += "2026/12/18 00:40:00.123456 [INFO] line " + std::to_string(i * 7919 % 100003) + "\n";
  std::ofstream(dir / "p") << text;
  std::vector<zip_uint64_t> sizes;
  for (int level : {1, 9}) {
    const fs::path z = dir / ("p" + std::to_string(level) + ".zip");
    ASSERT_TRUE(vorl::zip::ZipFile((dir / "p").string(), z.string(), "p", level).ok());
    EXPECT_EQ(ZipEntry(z), text);
    zip_t* za = zip_open(z.c_str(), ZIP_RDONLY, nullptr);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    sizes.push_back(st.comp_size);
    // Discarding closes the read-only archive without writing anything.
    zip_discard(za);
  }
  EXPECT_GT(sizes[0], sizes[1]) << "level 1 trades size for speed";
  fs::remove_all(dir);
}

}  // namespace
