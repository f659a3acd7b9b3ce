// Zip throughput of rotated log pieces against the rate at which the log is
// written, in one run. The piece is a realistic 64 MiB of the per-frame
// lines that "msg" clients and large heartbeats produce. Figures:
//   write baseline: the piece's bytes written to a file in 64 KiB chunks;
//   logger: the same messages through the log sink into its file;
//   zip: pieces zipped at deflate level 6 (zlib's default, the old setting)
//        and 1, by 1 and by 2 threads at once (aggregate MB/s).
// Each figure is given in MB per second of wall time and in MB per CPU
// second of the threads doing the work: on a shared machine the second is
// the steady one, and two threads on two free cores give twice it.
// Run it on the cores the agent gets, e.g. taskset -c 0,1.
#include <spdlog/details/log_msg.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vorl/bytes_fmt.h"
#include "vorl/log_sink.h"
#include "vorl/zip.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 64ull << 20;

struct Msg {
  const char* file;
  int line;
  spdlog::level::level_enum level;
  std::string text;
};

std::uint64_t gSeed = 88172645463325252ull;
std::uint64_t Next() {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 7;
  gSeed ^= gSeed << 17;
  return gSeed;
}

std::string AlarmJson(std::uint64_t seq) {
  return "{\"alarmSeq\":" + std::to_string(seq) +
         ",\"alarmTitle\":\"cell out of service\",\"alarmStatus\":1,"
         "\"alarmType\":\"communicationsAlarm\",\"origSeverity\":" +
         std::to_string(1 + Next() % 4) + ",\"eventTime\":\"2026-12-18 00:4" + std::to_string(Next() % 10) + ":" +
         std::to_string(10 + Next() % 50) + "\",\"alarmId\":\"SMF-SZ_01-" + std::to_string(seq) +
         "\",\"specificProblemID\":\"1001\","
         "\"specificProblem\":\"N4 interface link to UPF lost: peer 10.20.30." +
         std::to_string(Next() % 250) +
         " does not answer heartbeats\",\"neUID\":\"SZ_01\",\"neName\":\"SZ-SMF-01\",\"neType\":\"SMF\","
         "\"objectUID\":\"SZ_01/board=" +
         std::to_string(Next() % 8) + "/port=" + std::to_string(Next() % 16) +
         "\",\"objectName\":\"SZ-SMF-01\",\"objectType\":\"PORT\",\"locationInfo\":\"rack 2 shelf 1\","
         "\"addInfo\":\"\"}";
}

std::string Text(const fmt::memory_buffer& b) { return std::string(b.data(), b.size()); }

std::string PackLine(std::string_view body, int type) {
  fmt::memory_buffer b;
  fmt::format_to(std::back_inserter(b), "my pack: &{{{} {} [", body.size(), type);
  vorl::AppendDecList(b, body);
  b.append(std::string_view("] ["));
  vorl::AppendDecList(b, body);
  b.append(std::string_view("]}"));
  return Text(b);
}

// The lines of one pushed alarm and one 60 KB heartbeat and its answer, in
// the proportion of 5 "msg" clients and two heartbeat senders.
std::vector<Msg> Messages(std::size_t bytes) {
  std::vector<Msg> out;
  std::size_t total = 0;
  std::uint64_t seq = 1000000;
  auto add = [&](const char* f, int l, spdlog::level::level_enum lv, std::string t) {
    total += t.size() + 60;
    out.push_back(Msg{f, l, lv, std::move(t)});
  };
  while (total < bytes) {
    for (int a = 0; a < 40; ++a, ++seq) {
      const std::string json = AlarmJson(seq);
      for (int c = 0; c < 5; ++c) add("dpack/datapack.cpp", 43, spdlog::level::info, PackLine(json, 0));
    }
    std::string hb = "reqHeartBeat;reqId=" + std::to_string(Next() % 100000) + ";pad=";
    while (hb.size() < 60000) hb += "heartbeat filler " + std::to_string(Next() % 1000000) + " ";
    std::string frame =
        std::string("\xff\xff\x08\x67\x5e\x01\x02", 7) + char(hb.size() >> 8) + char(hb.size() & 0xff) + hb;
    fmt::memory_buffer b;
    vorl::AppendHex(b, frame);
    add("decoder/omc_decoder.cpp", 54, spdlog::level::debug,
        "omc-RawData size:" + std::to_string(frame.size()) + " data:" + Text(b) + "\n");
    b.clear();
    fmt::format_to(std::back_inserter(b), "&{{65535 8 1734480000 {} [", hb.size());
    vorl::AppendDecList(b, hb);
    b.append(std::string_view("]}"));
    add("decoder/omc_decoder.cpp", 62, spdlog::level::debug, "omc-decode  " + Text(b));
    b.clear();
    vorl::AppendHex(b, hb);
    add("vorl/connection.cpp", 197, spdlog::level::debug, "SendMsgToTaskQueue-->" + Text(b));
    add("dpack/datapack.cpp", 43, spdlog::level::info, PackLine(hb, 9));
  }
  return out;
}

double MBs(std::size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// CPU seconds of the calling thread.
double ThreadCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Rate {
  double wall;  // MB/s
  double cpu;   // MB per CPU second
};

// Logs msgs through the sink into dir/x.log; returns the file's size.
std::size_t LogThroughSink(const std::vector<Msg>& msgs, const fs::path& dir) {
  vorl::log::SinkOptions o;
  o.maxFileSize = 1ull << 40;  // no rotation inside the measurement
  vorl::log::LogSink sink(o);
  sink.SwitchToFile(dir.string(), "x.log");
  const auto t = std::chrono::system_clock::now();
  for (const Msg& m : msgs) {
    sink.log(spdlog::details::log_msg(t, spdlog::source_loc{m.file, m.line, ""}, "vorl", m.level,
                                      spdlog::string_view_t(m.text.data(), m.text.size())));
  }
  sink.flush();
  return fs::file_size(dir / "x.log");
}

// Zips each piece in a thread of its own, all at once.
Rate ZipRun(const std::vector<fs::path>& pieces, int level) {
  std::size_t bytes = 0;
  for (const auto& p : pieces) bytes += fs::file_size(p);
  for (const auto& p : pieces) fs::remove(p.string() + ".zip");
  std::vector<double> cpu(pieces.size());
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ts.emplace_back([&pieces, &cpu, i, level] {
      const fs::path& p = pieces[i];
      const double c0 = ThreadCpu();
      if (auto st = vorl::zip::ZipFile(p.string(), p.string() + ".zip", p.filename().string(), level); !st.ok()) {
        std::fprintf(stderr, "%s\n", st.error().Text().c_str());
        std::exit(1);
      }
      cpu[i] = ThreadCpu() - c0;
    });
  }
  for (auto& t : ts) t.join();
  double cpuTotal = 0;
  for (double c : cpu) cpuTotal += c;
  return Rate{MBs(bytes, Clock::now() - t0), static_cast<double>(bytes) / 1e6 / cpuTotal};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qv_log_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<Msg> msgs = Messages(kPiece);

  // Logger rate: the messages through the sink (formatting, lock, buffer, write).
  auto t0 = Clock::now();
  const double c0 = ThreadCpu();
  const std::size_t logged = LogThroughSink(msgs, dir / "sink");
  const Rate sink{MBs(logged, Clock::now() - t0), static_cast<double>(logged) / 1e6 / (ThreadCpu() - c0)};

  // The piece as the sink wrote it, cut to 64 MiB, then the raw write baseline.
  std::string piece(kPiece, '\0');
  {
    std::ifstream in(dir / "sink" / "x.log", std::ios::binary);
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    piece.resize(static_cast<std::size_t>(in.gcount()));
  }
  fs::remove_all(dir / "sink");
  const fs::path a = dir / "x.log.20261218.1";
  const fs::path b = dir / "x.log.20261218.2";
  t0 = Clock::now();
  const double c1 = ThreadCpu();
  {
    std::FILE* f = std::fopen(a.c_str(), "w");
    for (std::size_t at = 0; at < piece.size(); at += 64 * 1024) {
      std::fwrite(piece.data() + at, 1, std::min<std::size_t>(64 * 1024, piece.size() - at), f);
    }
    std::fclose(f);
  }
  const Rate write{MBs(piece.size(), Clock::now() - t0), static_cast<double>(piece.size()) / 1e6 / (ThreadCpu() - c1)};
  fs::copy_file(a, b);

  std::printf("piece: %.1f MB of log lines\n", piece.size() / 1e6);
  std::printf("%-32s %8s %10s %12s\n", "", "MB/s", "MB/CPU-s", "of logger");
  auto row = [&](const char* name, Rate r) {
    std::printf("%-32s %8.0f %10.0f %12.2f\n", name, r.wall, r.cpu, r.cpu / sink.cpu);
  };
  row("write baseline (64 KiB writes)", write);
  row("logger (sink into its file)", sink);
  for (int level : {6, 1}) {
    const Rate one = ZipRun({a}, level);
    const auto zipSize = fs::file_size(fs::path(a.string() + ".zip"));
    const Rate two = ZipRun({a, b}, level);
    const std::string n1 = "zip level " + std::to_string(level) + ", 1 thread";
    const std::string n2 = "zip level " + std::to_string(level) + ", 2 threads";
    row(n1.c_str(), one);
    row(n2.c_str(), two);
    std::printf("  level %d archive: %.1f%% of the piece\n", level,
                100.0 * static_cast<double>(zipSize) / static_cast<double>(piece.size()));
  }
  fs::remove_all(dir);
  return 0;
}
