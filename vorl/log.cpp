#include "vorl/log.h"

#include <cstdio>

namespace vorl::log {

// Placeholder sink until the real logger lands: standard error only.
void Write(Level level, const char* file, int line, std::string_view msg) {
  const char* tag = level == Level::Debug ? "[DEBUG]" : level == Level::Info ? "[INFO]" : "[ERROR]";
  std::fprintf(stderr, "%s %s:%d: %.*s\n", tag, file, line, static_cast<int>(msg.size()), msg.data());
}

}  // namespace vorl::log
