#include "lib/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace lib {
namespace {

constexpr mode_t kDirMode = 0777;
constexpr mode_t kFileMode = 0666;
constexpr std::size_t kWriteChunk = 4096;
// Far more requests than one second can bring; only a guard against a
// directory that refuses every name.
constexpr int kMaxIndex = 999999;

base::Error SysError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (delayed write errors).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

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
  return std::nullopt;
}

// Writes a new file whose name must not exist yet: taken when the name
// exists (nothing written), else the first failure, if any.
struct Created {
  bool taken = false;
  base::Status err;
};
Created WriteNewFile(const std::string& path, std::string_view data, int flags) {
  Fd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) {
    if (errno == EEXIST) return {true, std::nullopt};
    return {false, SysError("open", path, errno)};
  }
  if (auto err = WriteAll(fd.get(), data, path)) return {false, err};
  if (fd.Close() != 0) return {false, SysError("close", path, errno)};
  return {};
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

std::string ZipErrorText(zip_error_t* ze) {
  std::string text = zip_error_strerror(ze);
  zip_error_fini(ze);
  return text;
}

// A ZIP archive, built in memory, holding content as the one entry
// entryName (deflate).
base::Result<std::string> BuildArchive(const std::string& entryName, std::string_view content) {
  zip_error_t ze;
  zip_error_init(&ze);
  SourcePtr mem(zip_source_buffer_create(nullptr, 0, 0, &ze));
  if (!mem) return base::Error("zip: " + ZipErrorText(&ze));
  zip_source_keep(mem.get());  // stays ours after the archive is closed
  zip_t* za = zip_open_from_source(mem.get(), ZIP_TRUNCATE, &ze);
  if (za == nullptr) return base::Error("zip: " + ZipErrorText(&ze));
  zip_error_fini(&ze);

  auto fail = [za](std::string what) {
    std::string text = "zip: " + what + ": " + zip_strerror(za);
    zip_discard(za);
    return base::Error(std::move(text));
  };
  zip_source_t* entry = zip_source_buffer(za, content.data(), content.size(), 0);
  if (entry == nullptr) return fail("entry");
  const zip_int64_t idx = zip_file_add(za, entryName.c_str(), entry, ZIP_FL_ENC_GUESS);
  if (idx < 0) {
    zip_source_free(entry);  // not taken over on failure
    return fail("add");
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) < 0) {
    return fail("compression");
  }
  if (zip_close(za) < 0) return fail("close");

  if (zip_source_open(mem.get()) < 0) return base::Error("zip: reopen");
  zip_stat_t st;
  zip_stat_init(&st);
  std::string out;
  if (zip_source_stat(mem.get(), &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
    out.resize(static_cast<std::size_t>(st.size));
    std::size_t got = 0;
    while (got < out.size()) {
      const zip_int64_t n = zip_source_read(mem.get(), out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  zip_source_close(mem.get());
  if (out.size() != st.size || out.empty()) return base::Error("zip: read back");
  return out;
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
  if (!exists) return exists.error();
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

base::Result<std::string> GenFile(FileMeta& meta, std::string_view content) {
  auto dir = CreateDir(meta);
  if (!dir) return dir.error();
  for (int attempt = 0; attempt < kMaxIndex; ++attempt, meta.Index = NextIndex(meta.Index)) {
    const std::string base = GetName(meta);
    const std::string txtPath = *dir + "/" + base + ".txt";
    Created txt = WriteNewFile(txtPath, content, O_WRONLY);
    if (txt.taken) continue;
    if (txt.err) return *txt.err;

    auto archive = BuildArchive(base + ".txt", content);
    if (!archive) return archive.error();
    const std::string zipPath = txtPath + ".zip";
    Created zip = WriteNewFile(zipPath, *archive, O_RDWR);
    if (zip.taken) {
      // An archive without its alarm file holds the name: give back the
      // alarm file just written (ours alone) and move on.
      ::unlink(txtPath.c_str());
      continue;
    }
    if (zip.err) return *zip.err;
    return zipPath;
  }
  return base::Error("no free alarm file name in " + *dir);
}

}  // namespace lib
