// Drops log lines: the fuzzer checks behaviour, not text.
#include "vorl/log.h"

namespace vorl::log {
void Write(Level, const char*, int, std::string_view) {}
}  // namespace vorl::log
