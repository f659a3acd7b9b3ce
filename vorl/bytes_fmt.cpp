/*
 * Writes byte strings as text straight into an fmt buffer. Each function grows the buffer once to
 * an upper bound and fills it through a raw pointer, taking hex digits from a digit string and
 * decimals from a compile-time table of every byte value's digits.
 */
#include "vorl/bytes_fmt.h"

#include <array>
#include <cstdint>

namespace vorl {
namespace {

struct DecEntry {
  char text[3];
  std::uint8_t len;
};

// Each entry holds the digits, with no terminator, and their count: 205 gives "205" and 3, 42
// gives "42" and 2, 7 gives "7" and 1.
constexpr std::array<DecEntry, 256> MakeDecTable() {
  std::array<DecEntry, 256> t{};
  for (int v = 0; v < 256; ++v) {
    DecEntry e{};
    if (v >= 100) {
      e.text[0] = static_cast<char>('0' + v / 100);
      e.text[1] = static_cast<char>('0' + v / 10 % 10);
      e.text[2] = static_cast<char>('0' + v % 10);
      e.len = 3;
    } else if (v >= 10) {
      e.text[0] = static_cast<char>('0' + v / 10);
      e.text[1] = static_cast<char>('0' + v % 10);
      e.len = 2;
    } else {
      e.text[0] = static_cast<char>('0' + v);
      e.len = 1;
    }
    t[static_cast<std::size_t>(v)] = e;
  }
  return t;
}

constexpr auto kDec = MakeDecTable();
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendHex(fmt::memory_buffer& out, std::string_view bytes) {
  const std::size_t at = out.size();
  // The size is exact at two characters per byte, so no trim follows; two bytes add four
  // characters.
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (unsigned char c : bytes) {
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 0x0f];
  }
}

void AppendDecList(fmt::memory_buffer& out, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 4);  // at most 3 digits and a blank each
  char* p = out.data() + at;
  bool first = true;
  for (unsigned char c : bytes) {
    if (!first) *p++ = ' ';
    first = false;
    const DecEntry& e = kDec[c];
    for (int i = 0; i < e.len; ++i) *p++ = e.text[i];
  }
  // Trims to what was written: bytes 255 and 10 reserve 8 characters but fill only 6, as "255 10".
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace vorl
