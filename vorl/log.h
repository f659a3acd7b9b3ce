#pragma once
// The framework's leveled logger. Every line: local date and time, the level
// tag in brackets, the calling source file and line, then the message.
// Lines go to standard error until the first server moves the log to its file.
#include <fmt/format.h>

#include <string_view>

namespace vorl::log {

enum class Level { Debug, Info, Error };

// Writes one finished line. Any thread.
void Write(Level level, const char* file, int line, std::string_view msg);

template <class... Args>
void Logf(Level level, const char* file, int line, fmt::format_string<Args...> f, Args&&... args) {
  fmt::memory_buffer buf;
  fmt::format_to(std::back_inserter(buf), f, std::forward<Args>(args)...);
  Write(level, file, line, std::string_view(buf.data(), buf.size()));
}

}  // namespace vorl::log

#define VLOG_DEBUG(...) ::vorl::log::Logf(::vorl::log::Level::Debug, __FILE__, __LINE__, __VA_ARGS__)
#define VLOG_INFO(...) ::vorl::log::Logf(::vorl::log::Level::Info, __FILE__, __LINE__, __VA_ARGS__)
#define VLOG_ERROR(...) ::vorl::log::Logf(::vorl::log::Level::Error, __FILE__, __LINE__, __VA_ARGS__)
