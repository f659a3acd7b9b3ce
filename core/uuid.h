#pragma once
// Random (version 4) UUIDs in canonical lower-case text form.
#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace core {

// 16 bytes from the kernel's cryptographic source (getrandom), formatted by
// FormatUUIDv4. Fails only when the kernel gives no randomness. Any thread.
base::Result<std::string> NewUUIDv4();

// Sets the version (4) and variant (10xx) bits and writes the 36-character
// form: 8-4-4-4-12 lower-case hex digits. Any thread.
std::string FormatUUIDv4(std::array<std::uint8_t, 16> bytes);

}  // namespace core
