/*
 * Sends leveled messages through one process-wide spdlog logger whose only sink is a LogSink; file
 * switching, line capture and flushing are passed straight to that sink. The logger is built on
 * first use and every entry point reaches it through G().
 */
#include "vorl/log.h"

#include <spdlog/logger.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "vorl/log_sink.h"

namespace vorl::log {
namespace {

// The process-wide logger. Never destroyed: threads may still log while the
// process ends.
struct Global {
  std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  spdlog::logger logger{"vorl", sink};

  Global() {
    // Trace lets every message through the logger's own filter, so levels are never dropped before
    // the sink.
    logger.set_level(spdlog::level::trace);
    // Off is above every message level, so the logger never flushes per line; flushing is left to
    // the sink and Flush.
    logger.flush_on(spdlog::level::off);
  }
};

Global& G() {
  alignas(Global) static unsigned char storage[sizeof(Global)];
  // Constructed in place in static byte storage, so no static destructor is registered for it.
  static Global* g = std::construct_at(reinterpret_cast<Global*>(storage));
  return *g;
}

spdlog::level::level_enum ToSpd(Level level) {
  switch (level) {
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Error:
      // Error, and any value outside the enum, maps to err.
      break;
  }
  return spdlog::level::err;
}

}  // namespace

void Write(Level level, const char* file, int line, std::string_view msg) {
  G().logger.log(spdlog::source_loc{file, line, ""}, ToSpd(level),
                 spdlog::string_view_t(msg.data(), msg.size()));
}

void SwitchToFile(const std::string& logDir, const std::string& logFile) {
  G().sink->SwitchToFile(logDir, logFile);
  // A normal exit writes out what the buffer still holds.
  static const bool registered = std::atexit([] { Flush(); }) == 0;
  (void)registered;
}

LineSink SetLineSink(LineSink sink) { return G().sink->SetLineSink(std::move(sink)); }

void Flush() { G().sink->flush(); }

void FlushAndExit(int status) {
  Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips atexit handlers, so the buffer is flushed explicitly first.
  std::_Exit(status);
}

}  // namespace vorl::log
