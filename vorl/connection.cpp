#include "vorl/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <asio/post.hpp>

#include <cerrno>
#include <cstring>
#include <future>

#include "vorl/bytes_fmt.h"
#include "vorl/log.h"

namespace vorl {
namespace {

// Bodies of message id 1 (logins) carry passwords: never shown in the log.
constexpr std::uint32_t kSecretMsgID = 1;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct WriteOutcome {
  base::Status err;
  bool cutShort = false;  // some bytes of the frame went out, not all
  bool timedOut = false;
};

// Writes the whole buffer on a socket whose other users never write.
// Waits in poll() while the socket's send buffer is full.
WriteOutcome WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int e = n < 0 ? errno : EPIPE;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) {
      return {base::Error(std::string("write: ") + std::strerror(e)), done > 0, false};
    }
    int waitMs = -1;
    if (bounded) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return {base::Error("send msg timeout"), done > 0, true};
      waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno != EINTR) return {base::Error(std::string("poll: ") + std::strerror(errno)), done > 0, false};
    if (r == 0) return {base::Error("send msg timeout"), done > 0, true};
  }
  return {};
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> core, std::shared_ptr<asio::io_context> io,
                       asio::ip::tcp::socket socket, std::uint64_t id, std::string remote)
    : core_(std::move(core)),
      io_(std::move(io)),
      socket_(std::move(socket)),
      idleTimer_(*io_),
      id_(id),
      remote_(std::move(remote)),
      worker_(core_->handler.WorkerOf(id)),
      fd_(socket_.native_handle()),
      // The decoder's framing rule, taken per connection; no decoder: one read, one frame.
      cutter_(core_->decoder ? core_->decoder->GetLengthField() : LengthField{}) {}

Connection::~Connection() = default;

void Connection::Start() {
  core_->handler.QueueControl(worker_, [self = shared_from_this()] { self->RunStartSequence(); });
}

void Connection::Stop() {
  if (stopRequested_.exchange(true, std::memory_order_acq_rel)) return;
  core_->handler.QueueControl(worker_, [self = shared_from_this()] { self->RunStopSequence(); });
}

// ---- worker thread ----

void Connection::RunStartSequence() {
  VLOG_INFO("VORL CallOnConnStart....");
  auto self = shared_from_this();
  if (core_->onStart) {
    try {
      core_->onStart(self);
    } catch (const std::exception& e) {
      VLOG_ERROR("connID={}, panic err={}", id_, e.what());
      Stop();
    }
  }
  asio::post(*io_, [self] { self->StartIo(); });
}

void Connection::RunStopSequence() {
  VLOG_INFO("VORL CallOnConnStop....");
  auto self = shared_from_this();
  if (core_->onStop) {
    try {
      core_->onStop(self);
    } catch (const std::exception& e) {
      VLOG_ERROR("connID={}, panic err={}", id_, e.what());
    }
  }
  // No frame is in the middle of being written from here on.
  std::lock_guard lk(sendMu_);
  std::promise<void> closed;
  std::future<void> closedDone = closed.get_future();
  asio::post(*io_, [self, &closed] {
    self->CloseOnIo();
    closed.set_value();
  });
  closedDone.wait();
  const std::size_t left = core_->conns.Remove(id_);
  VLOG_INFO("connection Remove ConnID={} successfully: conn num = {}", id_, left);
  closed_.store(true, std::memory_order_release);
  VLOG_INFO("Conn Stop()...ConnID = {}", id_);
}

// ---- I/O thread ----

void Connection::StartIo() {
  if (core_->heartbeat) {
    lastActivityNs_.store(NowNs(), std::memory_order_relaxed);
    idleStopped_ = false;
    idleTimer_.expires_after(core_->heartbeat->Interval());
    ArmIdleTimer();
  }
  VLOG_INFO("{} [conn Reader is running]", remote_);
  ReadMore();
}

void Connection::CloseOnIo() {
  if (core_->heartbeat && !idleStopped_) {
    idleStopped_ = true;
    idleTimer_.cancel();
    VLOG_INFO("heartbeat checker stop, connID={}", id_);
  }
  std::error_code ec;
  socket_.close(ec);
}

void Connection::ReadMore() {
  if (stopRequested_.load(std::memory_order_acquire)) {
    ReaderExit();
    return;
  }
  cutter_.ShrinkIfIdle();
  std::span<char> room = cutter_.PrepareRead(core_->eff.readSize);
  socket_.async_read_some(asio::buffer(room.data(), room.size()),
                          [self = shared_from_this()](const std::error_code& ec, std::size_t n) { self->OnRead(ec, n); });
}

void Connection::OnRead(const std::error_code& ec, std::size_t n) {
  if (ec) {
    VLOG_ERROR("read msg head [read datalen={}], error = {}", n, ec.message());
    Stop();
    ReaderExit();
    return;
  }
  if (n > 0) lastActivityNs_.store(NowNs(), std::memory_order_relaxed);
  cutter_.CommitRead(n);
  if (HandleBytes()) ReadMore();
}

bool Connection::HandleBytes() {
  try {
    return DrainFrames();
  } catch (const std::exception& e) {
    VLOG_ERROR("connID={}, panic err={}", id_, e.what());
  }
  Stop();
  ReaderExit();
  return false;
}

bool Connection::DrainFrames() {
  while (!parked_) {
    std::optional<std::string_view> frame = cutter_.Next();
    if (!frame) break;
    const auto len = static_cast<std::uint32_t>(frame->size());
    auto req = std::make_unique<Request>(shared_from_this(), Message{0, len, std::string(*frame)});
    Chain chain(core_->stages, std::move(req));
    chain.Run();
  }
  return !parked_;
}

void Connection::Dispatch(std::unique_ptr<Request> req) {
  fmt::memory_buffer hex;
  if (req->GetMsgID() != kSecretMsgID) AppendHex(hex, req->GetData());
  auto onRoom = [weak = weak_from_this()] {
    if (auto c = weak.lock()) asio::post(*c->io_, [c] { c->Resume(); });
  };
  if (core_->handler.TryQueue(worker_, req, std::move(onRoom))) {
    VLOG_DEBUG("SendMsgToTaskQueue-->{}", std::string_view(hex.data(), hex.size()));
  } else {
    pending_ = std::move(req);
    parked_ = true;
  }
}

void Connection::Resume() {
  if (!parked_) return;
  parked_ = false;
  if (stopRequested_.load(std::memory_order_acquire)) {
    pending_.reset();
    ReaderExit();
    return;
  }
  Dispatch(std::move(pending_));
  if (parked_) return;
  if (HandleBytes()) ReadMore();
}

void Connection::ReaderExit() {
  if (readerDone_) return;
  readerDone_ = true;
  VLOG_INFO("{} [conn Reader exit!]", remote_);
}

void Connection::ArmIdleTimer() {
  idleTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) { self->OnIdleTick(ec); });
}

void Connection::OnIdleTick(const std::error_code& ec) {
  if (ec || idleStopped_) return;
  const HeartbeatChecker& hb = *core_->heartbeat;
  const std::chrono::nanoseconds elapsed(NowNs() - lastActivityNs_.load(std::memory_order_relaxed));
  auto self = shared_from_this();
  if (hb.IsAlive(elapsed)) {
    if (hb.HasBeatFunc()) {
      if (base::Status st = hb.Beat(self)) VLOG_ERROR("heartbeat func err: {}", st->Text());
    } else if (hb.Option().makeMsg) {
      // The default beat sends; sending may wait, so it runs on the worker.
      core_->handler.QueueControl(worker_, [self, &hb] {
        if (self->IsClosed()) return;
        self->SendMsg(hb.MsgID(), hb.Option().makeMsg(self));
      });
    }
  } else {
    hb.NotAlive(self);
  }
  idleTimer_.expires_at(idleTimer_.expiry() + hb.Interval());
  ArmIdleTimer();
}

// ---- any thread ----

base::Status Connection::SendMsg(std::uint32_t msgID, std::string_view data, std::chrono::milliseconds timeout) {
  if (closed_.load(std::memory_order_acquire)) return base::Error("connection closed when send msg");
  if (!core_->packer) {
    VLOG_ERROR("Pack error msg ID = {}", msgID);
    return base::Error("Pack error msg ");
  }
  base::Result<std::string> frame =
      core_->packer->Pack(Message{msgID, static_cast<std::uint32_t>(data.size()), std::string(data)});
  if (!frame.ok()) {
    VLOG_ERROR("Pack error msg ID = {}", msgID);
    return base::Error("Pack error msg ");
  }
  WriteOutcome out;
  {
    std::lock_guard lk(sendMu_);
    if (closed_.load(std::memory_order_acquire) || sendBroken_) {
      return base::Error("connection closed when send msg");
    }
    out = WriteAll(fd_, *frame, timeout);
    if (out.err && (out.cutShort || out.timedOut)) sendBroken_ = true;
  }
  if (!out.err) return {};
  VLOG_ERROR("SendMsg err msg ID = {}, data = {}, err = {}", msgID, *frame, out.err->Text());
  if (out.timedOut) Stop();
  return out.err;
}

void Connection::SetProperty(const std::string& key, std::string value) {
  std::lock_guard lk(propMu_);
  props_[key] = std::move(value);
}

base::Result<std::string> Connection::GetProperty(const std::string& key) const {
  std::lock_guard lk(propMu_);
  auto it = props_.find(key);
  if (it == props_.end()) return base::Error("no property found");
  return it->second;
}

void Connection::RemoveProperty(const std::string& key) {
  std::lock_guard lk(propMu_);
  props_.erase(key);
}

}  // namespace vorl
