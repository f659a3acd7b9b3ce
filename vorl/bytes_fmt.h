#pragma once
// Fast text forms of byte strings for the per-frame log lines: lower-case
// hex ("ff0a") and decimal lists ("255 10"). Table driven, no streams.
#include <fmt/format.h>

#include <string_view>

namespace vorl {

// Appends two lower-case hex digits per byte. Any thread.
void AppendHex(fmt::memory_buffer& out, std::string_view bytes);

// Appends the bytes as unsigned decimals separated by single blanks. Any thread.
void AppendDecList(fmt::memory_buffer& out, std::string_view bytes);

}  // namespace vorl
