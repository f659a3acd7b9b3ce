// Loopback load tool for the Vorl server, against minimal baselines in the
// same run:
//  1. resident memory per idle connection at 3000 connections (first,
//     on a fresh heap);
//  2. heartbeat round trips per second at 1, 100, 1000 and 3000 connections
//     (Vorl with an echo-heartbeat router vs a plain Asio echo server);
//  3. frames per second sent by one thread to 1000 connections and read by
//     them (Vorl's SendMsg, and SendMsgs with 64 frames per connection and
//     call, vs a raw send() loop on accepted sockets).
// The log goes to a file, as in the agent. Usage: vorl_load [seconds-per-run]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "baseline.h"
#include "client.h"
#include "decoder/omc_decoder.h"
#include "dpack/datapack.h"
#include "vorl/log.h"
#include "vorl/server.h"

namespace {

using namespace std::chrono_literals;

std::string Frame(std::uint8_t type, const std::string& body) {
  std::string f = {'\xff', '\xff', static_cast<char>(type), 0, 0, 0, 1};
  f.push_back(static_cast<char>(body.size() >> 8));
  f.push_back(static_cast<char>(body.size() & 0xff));
  return f + body;
}

long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void RaiseFdLimit() {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 14000) std::printf("warning: open-file limit %lu may be too low for 3000 connections\n", r.rlim_cur);
}

// Answers a heartbeat (type 8) with type 9 and the same body.
class EchoHeartbeat final : public vorl::BaseRouter {
 public:
  void Handle(vorl::IRequest& req) override { req.GetConnection()->SendMsg(9, req.GetData()); }
};

// Waits (at most a minute) until the drainers have read n bytes.
void WaitBytes(const load::Drainers& d, std::uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (d.BytesRead() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
}

struct ConnList {
  std::mutex mu;
  std::vector<vorl::ConnPtr> list;
};

std::unique_ptr<vorl::Server> MakeVorl(const std::string& name, std::shared_ptr<ConnList> conns) {
  vorl::Config c;
  c.Name = name;
  c.TCPPort = 0;
  c.MaxConn = 3000;
  c.WorkerPoolSize = 10;
  c.LogDir = "/tmp/vorl-load";
  c.LogFile = "load.log";
  auto s = std::make_unique<vorl::Server>(c);
  s->AddRouter(8, std::make_shared<EchoHeartbeat>());
  s->SetDecoder(decoder::NewOmcDecoder());
  s->SetPacket(std::make_shared<dpack::DataPack>());
  vorl::HeartbeatOption opt;
  opt.onRemoteNotAlive = [](const vorl::ConnPtr& conn) { conn->Stop(); };
  s->StartHeartBeatWithOption(60s, opt);
  s->GetHeartBeat()->SetHeartbeatFunc([](const vorl::ConnPtr&) { return base::Status{}; });
  if (conns) {
    s->SetOnConnStart([conns](const vorl::ConnPtr& conn) {
      std::lock_guard lk(conns->mu);
      conns->list.push_back(conn);
    });
    s->SetOnConnStop([conns](const vorl::ConnPtr& conn) {
      std::lock_guard lk(conns->mu);
      std::erase(conns->list, conn);
    });
  }
  s->Start();
  return s;
}

void WaitConns(const vorl::Server& s, std::size_t n) {
  while (s.ConnCount() != n) std::this_thread::sleep_for(1ms);
}

}  // namespace

int main(int argc, char** argv) {
  const auto window = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) * 1000 : 2000);
  RaiseFdLimit();
  // Keep the server's banner out of the report.
  std::fflush(stdout);
  const int savedOut = ::dup(1);
  std::FILE* devnull = std::fopen("/dev/null", "w");
  ::dup2(::fileno(devnull), 1);
  auto conns = std::make_shared<ConnList>();
  auto vorlServer = MakeVorl("load-vorl", conns);
  std::fflush(stdout);
  ::dup2(savedOut, 1);
  const int ioThreads = vorl::Effective(vorlServer->GetConfig()).ioThreads;
  load::ClientLoops clients(2);
  load::EchoServer echo(ioThreads);
  const std::string hb = Frame(8, "reqHeartBeat;reqId=1");

  std::printf("Vorl load (loopback, %d I/O threads, 10 workers, %.1f s windows; log: /tmp/vorl-load/load.log)\n",
              ioThreads, static_cast<double>(window.count()) / 1000.0);
  std::printf("\n1. resident memory per idle connection, 3000 connections\n");
  {
    std::this_thread::sleep_for(200ms);
    const long before = RssKiB();
    std::vector<int> fds = load::OpenBare(vorlServer->Port(), 3000);
    WaitConns(*vorlServer, 3000);
    while (true) {  // every start sequence done, every reader armed
      std::lock_guard lk(conns->mu);
      if (conns->list.size() == 3000) break;
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);
    const long after = RssKiB();
    const double per = static_cast<double>(after - before) * 1024.0 / 3000.0;
    std::printf("VmRSS before %ld KiB, after %ld KiB: %.0f bytes per connection (limit 32768, ratio %.3f)\n", before,
                after, per, per / 32768.0);
    load::CloseAll(fds);
    WaitConns(*vorlServer, 0);
  }
  std::printf("\n2. heartbeat round trips per second\n");
  std::printf("%8s %14s %14s %8s\n", "conns", "vorl", "asio-echo", "ratio");
  for (int n : {1, 100, 1000, 3000}) {
    const double v = load::PingPong(clients, vorlServer->Port(), n, hb, window);
    WaitConns(*vorlServer, 0);
    const double b = load::PingPong(clients, echo.Port(), n, hb, window);
    std::printf("%8d %14.0f %14.0f %8.3f\n", n, v, b, v / b);
    std::fflush(stdout);
  }

  std::printf("\n3. frames per second, one sending thread, 1000 connections, 200-byte bodies\n");
  const std::string body(200, 'm');
  double rawRate;
  // group 1: one SendMsg per frame; more: SendMsgs with that many frames
  // per connection and call, as the alarm push hands them over.
  auto vorlFrames = [&](std::size_t group) {
    load::Drainers d(clients, vorlServer->Port(), 1000);
    while (true) {
      std::lock_guard lk(conns->mu);
      if (conns->list.size() == 1000) break;
      std::this_thread::sleep_for(1ms);
    }
    std::vector<vorl::ConnPtr> targets;
    {
      std::lock_guard lk(conns->mu);
      targets = conns->list;
    }
    const std::vector<std::string> bodies(group, body);
    std::uint64_t frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + window;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& c : targets) {
        if (group == 1) {
          if (c->SendMsg(0, body).ok()) ++frames;
        } else {
          frames += group - c->SendMsgs(0, bodies);
        }
      }
    }
    // SendMsg only queues: the clock stops when the clients have every frame.
    WaitBytes(d, frames * (9 + body.size()));
    const double rate =
        static_cast<double>(frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rate;
  };
  const double vorlRate = vorlFrames(1);
  WaitConns(*vorlServer, 0);
  const double groupRate = vorlFrames(64);
  {
    std::uint16_t port = 0;
    const int lfd = load::ListenRaw(&port);
    load::Drainers d(clients, port, 1000);
    std::vector<int> fds = load::AcceptRaw(lfd, 1000);
    const std::string frame = Frame(0, body);
    std::uint64_t frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + window;
    while (std::chrono::steady_clock::now() < end) {
      for (int fd : fds) {
        // A whole frame per call, as the framework writes it.
        std::size_t off = 0;
        while (off < frame.size()) {
          const ssize_t k = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
          if (k <= 0) break;
          off += static_cast<std::size_t>(k);
        }
        ++frames;
      }
    }
    WaitBytes(d, frames * frame.size());
    rawRate = static_cast<double>(frames) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    load::CloseAll(fds);
    ::close(lfd);
  }
  std::printf("%14s %14s %14s %8s %8s\n", "vorl", "vorl-64/call", "raw-send", "ratio", "ratio-64");
  std::printf("%14.0f %14.0f %14.0f %8.3f %8.3f\n", vorlRate, groupRate, rawRate, vorlRate / rawRate,
              groupRate / rawRate);

  std::fflush(stdout);
  vorl::log::FlushAndExit(0);
}
