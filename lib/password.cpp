#include "lib/password.h"

#include <crypt.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>

namespace lib {
namespace {

constexpr std::size_t kMinHashLen = 59;  // "$2$cc$" + 22 salt + 31 hash
constexpr std::size_t kSaltLen = 22;
constexpr std::size_t kHashLen = 31;
// bcrypt reads no more of a password; crypt_r refuses long ones outright.
constexpr std::size_t kMaxPasswordBytes = 72;
// A hash of a random phrase that no account uses.
constexpr std::string_view kDummyHash = "$2b$10$K1/dXDkse5luA6VpWt6BauX83zc.t7JWAZ2DwvmxhNwrgEC0myPAu";

std::atomic<std::uint64_t> bcryptRuns{0};

bool IsBcryptBase64(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Compares without an early exit, so the time taken does not tell how many
// leading bytes matched.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// crypt_data and the phrase copy hold key material: scrub them before the
// memory is released. crypt_data is large (tens of KiB), so it lives on the heap.
struct ScrubbedCryptData {
  crypt_data d{};
  ~ScrubbedCryptData() { explicit_bzero(&d, sizeof d); }
};

struct ScrubbedString {
  std::string s;
  ~ScrubbedString() { explicit_bzero(s.data(), s.size()); }
};

}  // namespace

base::Status Compare(std::string_view hashedPassword, std::string_view password) {
  const std::string_view h = hashedPassword;
  if (h.size() < kMinHashLen) return base::Error(base::ErrorKind::kInvalid, "hashed password too short to be a bcrypt hash");
  if (h[0] != '$') return base::Error(base::ErrorKind::kInvalid, "hashed password does not begin with $");
  if (h[1] > '2') return base::Error(base::ErrorKind::kInvalid, "bcrypt version of the hashed password is above 2");
  if (h[1] != '2') return base::Error(base::ErrorKind::kInvalid, "hashed password has no bcrypt version");

  // "$2$" or "$2<letter>$": every variant is computed as "2b".
  std::size_t pos = 2;
  if (h[pos] != '$') {
    if (!IsLetter(h[pos])) return base::Error(base::ErrorKind::kInvalid, "hashed password has a malformed bcrypt version");
    ++pos;
  }
  if (h[pos] != '$') return base::Error(base::ErrorKind::kInvalid, "hashed password has a malformed bcrypt version");
  ++pos;

  const char c0 = h[pos], c1 = h[pos + 1];
  if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9' || h[pos + 2] != '$') {
    return base::Error(base::ErrorKind::kInvalid, "hashed password has a malformed bcrypt cost");
  }
  const int cost = (c0 - '0') * 10 + (c1 - '0');
  if (cost < 4 || cost > 31) return base::Error(base::ErrorKind::kInvalid, "bcrypt cost of the hashed password is outside 4..31");
  pos += 3;

  const std::string_view rest = h.substr(pos);  // salt then hash
  if (rest.size() < kSaltLen) return base::Error(base::ErrorKind::kInvalid, "hashed password too short to be a bcrypt hash");
  for (std::size_t i = 0; i < kSaltLen; ++i) {
    if (!IsBcryptBase64(rest[i])) return base::Error(base::ErrorKind::kInvalid, "bcrypt salt of the hashed password is malformed");
  }
  // Bytes past the 72nd never change a bcrypt hash; crypt_r would refuse
  // passwords of 512 bytes and more instead of ignoring them.
  password = password.substr(0, kMaxPasswordBytes);
  // crypt_r reads a C string: a password with a NUL byte cannot be hashed
  // faithfully, and must not match what its prefix would.
  if (password.find('\0') != std::string_view::npos) {
    return base::Error(base::ErrorKind::kInvalid, "password holds a NUL byte");
  }

  std::string setting = "$2b$";
  setting.append(h.substr(pos - 3, 2));
  setting += '$';
  setting.append(rest.substr(0, kSaltLen));
  const ScrubbedString phrase{std::string(password)};

  auto data = std::make_unique<ScrubbedCryptData>();
  bcryptRuns.fetch_add(1, std::memory_order_relaxed);
  const char* out = crypt_r(phrase.s.c_str(), setting.c_str(), &data->d);
  if (out == nullptr || out[0] != '$') return base::Error(base::ErrorKind::kInternal, "bcrypt computation failed");

  // Compare the hash parts only: bcrypt ignores the unused low bits of the
  // salt's last character, and crypt_r writes that character normalised.
  const std::string_view computed(out);
  if (computed.size() != setting.size() + kHashLen) return base::Error(base::ErrorKind::kInternal, "bcrypt computation failed");
  if (!ConstantTimeEqual(computed.substr(setting.size()), rest.substr(kSaltLen))) {
    return base::Error(base::ErrorKind::kRefused, "hashedPassword is not the hash of the given password");
  }
  return base::Status();
}

void CompareAgainstDummy(std::string_view password) { (void)Compare(kDummyHash, password); }

std::uint64_t BcryptRuns() { return bcryptRuns.load(std::memory_order_relaxed); }

}  // namespace lib
