/*
 * Packs one file into a new ZIP archive with libzip: open the archive, add the file as a source
 * entry, set deflate at the given level, and write everything on zip_close. On each early return
 * the unique_ptr discards the archive, so no file is written.
 */
#include "vorl/zip.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace vorl::zip {
namespace {

struct ArchiveDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};

std::string ArchiveError(zip_t* za) { return zip_strerror(za); }

}  // namespace

base::Status ZipFile(const std::string& srcPath, const std::string& zipPath, const std::string& entryName, int level) {
  int code = 0;
  // ZIP_EXCL makes the open fail when zipPath already exists.
  std::unique_ptr<zip_t, ArchiveDiscard> za(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = "zip " + zipPath + ": " + zip_error_strerror(&err);
    zip_error_fini(&err);
    return base::Error(base::ErrorKind::kIo, text);
  }
  // Start 0 and length -1 take the whole file; libzip reads it when the archive is written, so
  // read errors surface at zip_close.
  zip_source_t* src = zip_source_file(za.get(), srcPath.c_str(), 0, -1);
  if (src == nullptr) return base::Error(base::ErrorKind::kIo, "zip " + zipPath + ": " + ArchiveError(za.get()));
  const zip_int64_t index = zip_file_add(za.get(), entryName.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);  // not taken over by the archive on failure
    return base::Error(base::ErrorKind::kIo, "zip " + zipPath + ": " + ArchiveError(za.get()));
  }
  if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                               static_cast<zip_uint32_t>(level)) < 0) {
    return base::Error(base::ErrorKind::kIo, "zip " + zipPath + ": " + ArchiveError(za.get()));
  }
  // A failed zip_close leaves the handle open: the partial file is removed, then the unique_ptr
  // discards the handle.
  if (zip_close(za.get()) < 0) {
    std::string text = "zip " + zipPath + ": " + ArchiveError(za.get());
    std::remove(zipPath.c_str());
    return base::Error(base::ErrorKind::kIo, text);
  }
  za.release();  // zip_close freed it
  return base::Status();
}

}  // namespace vorl::zip
