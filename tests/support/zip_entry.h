#pragma once
// Reads back a one-entry ZIP archive (the log's rotated pieces, the zipper's output).
#include <zip.h>

#include <filesystem>
#include <string>

namespace testsupport {

// The text of an archive's only entry, and its name in *entryName when
// given; "" when the archive holds another number of entries, "<cannot
// open>" when it is no archive.
inline std::string ZipEntry(const std::filesystem::path& zipPath, std::string* entryName = nullptr) {
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, nullptr);
  if (za == nullptr) return "<cannot open>";
  std::string out;
  if (zip_get_num_entries(za, 0) == 1) {
    if (entryName != nullptr) *entryName = zip_get_name(za, 0, 0);
    if (zip_file_t* zf = zip_fopen_index(za, 0, 0)) {
      char buf[4096];
      zip_int64_t n;
      while ((n = zip_fread(zf, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
      zip_fclose(zf);
    }
  }
  zip_discard(za);
  return out;
}

}  // namespace testsupport
