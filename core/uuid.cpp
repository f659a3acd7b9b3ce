/*
 * Creates random UUIDs by filling 16 bytes from getrandom, retrying short reads and interrupted
 * calls, then stamping the version and variant bits and writing the bytes as hex.
 */
#include "core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace core {

std::string FormatUUIDv4(std::array<std::uint8_t, 16> b) {
  // Keeps the low nibble and sets the high one to 4, so byte 6 always prints as 4x.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so byte 8 prints starting with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 4, 2, 2, 2 and 6 bytes, that is 8-4-4-4-12
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

base::Result<std::string> NewUUIDv4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error(base::ErrorKind::kInternal,
                         std::string("uuid: no random bytes: ") + std::generic_category().message(errno));
    }
    // getrandom may return fewer bytes than asked; the next call fills on from got.
    got += static_cast<std::size_t>(n);
  }
  return FormatUUIDv4(bytes);
}

}  // namespace core
