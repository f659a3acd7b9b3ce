#pragma once
// Layout of one log line:
// "2026/12/17 11:02:03.123456 [INFO] vorl/server.cpp:88: message\n".
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

namespace vorl::log {

// Appends the finished line to out and returns the line's local date as
// yyyymmdd. Any thread (the local-time text is cached per thread and second).
int FormatLine(const spdlog::details::log_msg& msg, fmt::memory_buffer& out);

}  // namespace vorl::log
