#include "vorl/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vorl::log {
namespace {

#ifdef _WIN32
// The path's native form: a narrow path would go through the ANSI code page.
// Binary, so lines end in "\n" as on Linux and the size count matches.
int OpenAppend(const std::filesystem::path& p) {
  return ::_wopen(p.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long WriteSome(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int CloseFd(int fd) { return ::_close(fd); }
#else
int OpenAppend(const std::filesystem::path& p) {
  return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}
long long WriteSome(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int CloseFd(int fd) { return ::close(fd); }
#endif

}  // namespace

bool LogFile::Open(const std::filesystem::path& path) {
  Close();
  const int fd = OpenAppend(path);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    CloseFd(fd);
    return false;
  }
  fd_ = fd;
  openedSize_ = static_cast<std::uint64_t>(st.st_size);
  openedMtime_ = st.st_mtime;
  if (buf_.capacity() < cap_) buf_.reserve(cap_);
  return true;
}

void LogFile::Close() {
  if (fd_ < 0) return;
  Flush();
  CloseFd(fd_);
  fd_ = -1;
  buf_.clear();
}

bool LogFile::Append(std::string_view data) {
  if (buf_.size() + data.size() > cap_) {
    if (!Flush()) return false;
    if (data.size() > cap_) {  // a long line goes out at once
      const std::size_t done = WriteRaw(data.data(), data.size());
      if (done == 0) return false;
      // A line the file took in part is finished from the buffer; the
      // failure shows at the next write.
      buf_.assign(data.substr(done));
      return true;
    }
  }
  buf_.append(data);
  return true;
}

bool LogFile::Flush() {
  if (buf_.empty() || fd_ < 0) return true;
  const std::size_t done = WriteRaw(buf_.data(), buf_.size());
  buf_.erase(0, done);
  return buf_.empty();
}

std::size_t LogFile::WriteRaw(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const long long n = WriteSome(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = ENOSPC;
      break;
    }
  }
  return done;
}

}  // namespace vorl::log
