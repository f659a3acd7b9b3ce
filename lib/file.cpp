#include "lib/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <system_error>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace lib {
namespace {

constexpr mode_t kDirMode = 0777;
constexpr mode_t kFileMode = 0666;
constexpr std::size_t kWriteChunk = 4096;
constexpr std::size_t kBufferSize = 64 * 1024;
// Far more requests than one second can bring; only a guard against a
// directory that refuses every name.
constexpr int kMaxIndex = 999999;

base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Error(base::ErrorKind::kIo, fmt::format("{} {}: {}", op, path, std::generic_category().message(err)));
}

// Writes all of data, in chunks of at most kWriteChunk bytes.
base::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const std::size_t n = data.size() < kWriteChunk ? data.size() : kWriteChunk;
    const ssize_t w = ::write(fd, data.data(), n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return base::Status();
}

// Creates a file whose name must not exist yet: the descriptor, -1 when the
// name is taken, or the failure.
base::Result<int> CreateNew(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd >= 0) return fd;
  if (errno == EEXIST) return -1;
  return SysError("open", path, errno);
}

std::string ZipError(zip_t* za, std::string_view what) {
  return fmt::format("zip {}: {}", what, zip_strerror(za));
}

// Writes the archive at zipPath (an empty file of ours) holding the file at
// txtPath as the one entry entryName (deflate). libzip streams the entry
// from disk into a temporary file beside the archive and renames it over
// the archive on success; on failure it removes the temporary file.
base::Status WriteArchive(const std::string& zipPath, const std::string& txtPath, const std::string& entryName) {
  int zerr = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_TRUNCATE, &zerr);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    std::string text = fmt::format("zip open {}: {}", zipPath, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return base::Error(base::ErrorKind::kIo, std::move(text));
  }
  auto fail = [za](std::string_view what) {
    base::Error err(base::ErrorKind::kIo, ZipError(za, what));
    zip_discard(za);
    return err;
  };
  zip_source_t* entry = zip_source_file(za, txtPath.c_str(), 0, -1);
  if (entry == nullptr) return fail("entry");
  const zip_int64_t idx = zip_file_add(za, entryName.c_str(), entry, ZIP_FL_ENC_GUESS);
  if (idx < 0) {
    zip_source_free(entry);  // not taken over on failure
    return fail("add");
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0) {
    return fail("compression");
  }
  if (zip_close(za) < 0) return fail("close " + zipPath);
  return base::Status();
}

// The index after `index`: numeric ones count on ("001" -> "002"), three
// digits at least; anything else restarts at "002".
std::string NextIndex(const std::string& index) {
  long n = 1;
  if (!index.empty() && index.size() < 10 && index.find_first_not_of("0123456789") == std::string::npos) {
    n = std::stol(index);
  }
  return fmt::format("{:03d}", n + 1);
}

}  // namespace

base::Result<bool> HasDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return SysError("stat", path, errno);
}

std::string DirPath(const FileMeta& meta) {
  return meta.DirRoot + "/" + meta.Province + "/QV/PZ/OMC/FM/" + meta.Time;
}

base::Result<std::string> CreateDir(const FileMeta& meta) {
  std::string path = DirPath(meta);
  auto exists = HasDir(path);
  if (!exists.ok()) return exists.error();
  if (*exists) return path;
  // Every prefix ending before a "/", then the whole path. One that exists
  // already (made earlier or by a concurrent request) is fine as long as it
  // is a directory.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // "a//b": the step "a/" is "a"
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), kDirMode) == 0) continue;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return SysError("mkdir", part, err == EEXIST ? ENOTDIR : err);
  }
  return path;
}

std::string GetName(const FileMeta& meta) {
  std::string name =
      meta.Province + "-FM-OMC-" + meta.DeviceCode + "-v0-" + meta.Time + "-" + meta.Index;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

AlarmFileWriter::AlarmFileWriter(Key, int fd, std::string entryName, std::string txtPath)
    : fd_(fd), entryName_(std::move(entryName)), txtPath_(std::move(txtPath)), zipPath_(txtPath_ + ".zip") {
  buffer_.reserve(kBufferSize);
}

AlarmFileWriter::~AlarmFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (done_) return;
  ::unlink(txtPath_.c_str());
  ::unlink(zipPath_.c_str());
}

base::Result<std::unique_ptr<AlarmFileWriter>> AlarmFileWriter::Create(FileMeta& meta) {
  auto dir = CreateDir(meta);
  if (!dir.ok()) return dir.error();
  for (int attempt = 0; attempt < kMaxIndex; ++attempt, meta.Index = NextIndex(meta.Index)) {
    const std::string base = GetName(meta);
    const std::string txtPath = *dir + "/" + base + ".txt";
    auto fd = CreateNew(txtPath, O_WRONLY);
    if (!fd.ok()) return fd.error();
    if (*fd < 0) continue;
    // From here the writer owns the alarm file and removes it on failure.
    auto w = std::make_unique<AlarmFileWriter>(Key{}, *fd, base + ".txt", txtPath);
    auto zfd = CreateNew(w->zipPath_, O_RDWR);
    if (!zfd.ok()) {
      w->zipPath_.clear();  // not ours: never removed
      return zfd.error();
    }
    if (*zfd < 0) {
      // An archive without its alarm file holds the name: give ours back
      // and move on.
      w->zipPath_.clear();
      continue;
    }
    ::close(*zfd);
    return w;
  }
  return base::Error(base::ErrorKind::kIo, "no free alarm file name in " + *dir);
}

base::Status AlarmFileWriter::Flush() {
  auto err = WriteAll(fd_, buffer_, txtPath_);
  buffer_.clear();
  return err;
}

base::Status AlarmFileWriter::Append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto err = Flush(); !err.ok()) return err;
    if (bytes.size() >= kBufferSize) return WriteAll(fd_, bytes, txtPath_);
  }
  buffer_.append(bytes);
  return base::Status();
}

base::Result<std::string> AlarmFileWriter::Finish() {
  if (auto err = Flush(); !err.ok()) return err.error();
  const int rc = ::close(fd_);  // reports delayed write errors (a full disk)
  fd_ = -1;
  if (rc != 0) return SysError("close", txtPath_, errno);
  if (auto err = WriteArchive(zipPath_, txtPath_, entryName_); !err.ok()) return err.error();
  done_ = true;
  return zipPath_;
}

base::Result<std::string> GenFile(FileMeta& meta, std::string_view content) {
  auto w = AlarmFileWriter::Create(meta);
  if (!w.ok()) return w.error();
  if (auto err = (*w)->Append(content); !err.ok()) return err.error();
  return (*w)->Finish();
}

}  // namespace lib
