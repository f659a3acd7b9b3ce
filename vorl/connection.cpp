#include "vorl/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/post.hpp>

#include <array>
#include <cerrno>

#include "vorl/bytes_fmt.h"
#include "vorl/log.h"

namespace vorl {
namespace {

// Pieces handed to one gathering write.
constexpr std::size_t kMaxGather = 64;
// Gathering writes in one turn of the writer before it lets the event
// loop's other connections have theirs.
constexpr int kWritesPerTurn = 8;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

base::Error ClosedError() { return base::Error(base::ErrorKind::kClosed, "connection closed when send msg"); }

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> core, std::shared_ptr<asio::io_context> io,
                       asio::ip::tcp::socket socket, std::uint64_t id, std::string remote)
    : core_(std::move(core)),
      io_(std::move(io)),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      idleTimer_(*io_),
      stallTimer_(*io_),
      id_(id),
      remote_(std::move(remote)),
      worker_(core_->handler.WorkerOf(id)),
      // The decoder's framing rule, taken per connection; no decoder: one read, one frame.
      cutter_(core_->decoder ? core_->decoder->GetLengthField() : LengthField{}),
      out_(core_->eff.sendGuestMaxBytes, core_->budget.get()) {}

Connection::~Connection() { core_->budget->Leave(reinterpret_cast<std::uintptr_t>(this)); }

void Connection::Start() {
  core_->budget->Enroll(reinterpret_cast<std::uintptr_t>(this), weak_from_this());
  asio::post(core_->hooks, [self = shared_from_this()] { self->RunStartSequence(); });
}

void Connection::Stop() {
  stopDecided_.store(true, std::memory_order_release);
  if (stopRequested_.exchange(true)) return;
  MaybeRunStop();
}

void Connection::StopAtEndOfStream() {
  if (stopRequested_.exchange(true)) return;
  MaybeRunStop();
}

void Connection::SetStanding(Standing s) {
  standing_.store(s, std::memory_order_relaxed);
  out_.SetMaxBytes(s == Standing::Member ? core_->eff.sendQueueMaxBytes : core_->eff.sendGuestMaxBytes);
}

void Connection::ShedForBound(std::size_t bound) {
  const std::size_t queued = out_.Charged();
  if (out_.Cut()) {
    VLOG_ERROR(
        "queued output of all connections would pass its bound of {} bytes: connection {} ({}), {}, with {} "
        "bytes queued, connection stopped",
        bound, id_, remote_, GetStanding() == Standing::Member ? "member" : "guest", queued);
  }
  Stop();
}

// ---- any thread: when the stop sequence may begin ----

void Connection::MaybeRunStop() {
  // Sequentially consistent on purpose: Stop stores its flag then reads the
  // count, RequestDone lowers the count then reads the flag, so at least
  // one of them sees both and the sequence is never missed.
  if (!stopRequested_.load() || !startDone_.load() || inFlight_.load() != 0) return;
  if (stopLaunched_.exchange(true)) return;
  asio::post(core_->hooks, [self = shared_from_this()] { self->RunStopSequence(); });
}

void Connection::RequestDone(bool dropped) {
  if (dropped) droppedUnrun_.fetch_add(1, std::memory_order_relaxed);
  // Sequentially consistent with PauseWhileBusy: of the reader that paused
  // and the request that lowered the count, exactly one takes the flag and
  // goes on reading.
  if (inFlight_.fetch_sub(1) - 1 < kMaxRequestsInFlight && wakeOnDone_.exchange(false)) {
    asio::post(*io_, [self = shared_from_this()] { self->Unpause(); });
  }
  MaybeRunStop();
}

// ---- hook threads ----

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
  startDone_.store(true);
  MaybeRunStop();
}

void Connection::RunStopSequence() {
  VLOG_INFO("VORL CallOnConnStop....");
  // Every request dispatched before the stop is done by now.
  if (const std::uint64_t n = droppedUnrun_.load(std::memory_order_relaxed); n > 0) {
    VLOG_INFO("connID={}: {} queued requests dropped unrun after the stop", id_, n);
  }
  auto self = shared_from_this();
  if (core_->onStop) {
    try {
      core_->onStop(self);
    } catch (const std::exception& e) {
      VLOG_ERROR("connID={}, panic err={}", id_, e.what());
    }
  }
  // What was queued until now still goes out, then the socket closes.
  asio::post(*io_, [self] { self->BeginClose(); });
}

// ---- I/O thread ----

void Connection::StartIo() {
  if (socketClosed_) return;
  if (core_->heartbeat) {
    lastActivityNs_.store(NowNs(), std::memory_order_relaxed);
    idleStopped_ = false;
    idleTimer_.expires_after(core_->heartbeat->Interval());
    ArmIdleTimer();
  }
  VLOG_INFO("{} [conn Reader is running]", remote_);
  ReadMore();
}

void Connection::BeginClose() {
  closing_ = true;
  if (core_->heartbeat && !idleStopped_) {
    idleStopped_ = true;
    idleTimer_.cancel();
    VLOG_INFO("heartbeat checker stop, connID={}", id_);
  }
  // Sends fail from here on; a writer still busy finishes the close.
  if (!out_.BeginClose()) FinishClose();
}

void Connection::FinishClose() {
  if (socketClosed_) return;
  socketClosed_ = true;
  stallTimer_.cancel();
  std::error_code ec;
  socket_.close(ec);
  const std::size_t left = core_->conns.Remove(id_);
  VLOG_INFO("connection Remove ConnID={} successfully: conn num = {}", id_, left);
  closed_.store(true, std::memory_order_release);
  VLOG_INFO("Conn Stop()...ConnID = {}", id_);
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
    StopAtEndOfStream();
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
  while (!parked_ && !paused_) {
    if (inFlight_.load() >= kMaxRequestsInFlight && PauseWhileBusy()) break;
    std::optional<std::string_view> frame = cutter_.Next();
    if (!frame) break;
    const auto len = static_cast<std::uint32_t>(frame->size());
    auto req = std::make_unique<Request>(shared_from_this(), Message{0, len, std::string(*frame)});
    Chain chain(core_->stages, std::move(req));
    chain.Run();
  }
  return !parked_ && !paused_;
}

bool Connection::PauseWhileBusy() {
  // The frames stay in the cutter and nothing more is read until a request
  // of this connection is done; if one was done meanwhile, whichever side
  // takes the flag back goes on.
  wakeOnDone_.store(true);
  if (inFlight_.load() < kMaxRequestsInFlight && wakeOnDone_.exchange(false)) return false;
  paused_ = true;
  return true;
}

void Connection::Unpause() {
  if (!paused_) return;
  paused_ = false;
  if (HandleBytes()) ReadMore();
}

void Connection::Dispatch(std::unique_ptr<Request> req) {
  // Counted until the request is destroyed, handled or dropped, so that the
  // stop sequence comes after every request this connection dispatched.
  inFlight_.fetch_add(1);
  req->SetDone([weak = weak_from_this()](bool dropped) {
    if (auto c = weak.lock()) c->RequestDone(dropped);
  });
  req->SetStopFlag(&stopDecided_);
  if (stopRequested_.load()) return;  // the stop may be under way: dropped here
  Queue(std::move(req));
}

void Connection::Queue(std::unique_ptr<Request> req) {
  fmt::memory_buffer hex;
  if (!core_->cfg.SecretMsgIDs.contains(req->GetMsgID())) AppendHex(hex, req->GetData());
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
  std::unique_ptr<Request> req = std::move(pending_);
  if (stopRequested_.load()) {
    req.reset();
    ReaderExit();
    return;
  }
  Queue(std::move(req));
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
  // A reader that waits for the worker has bytes it has not read yet: the
  // peer is not silent, the agent is behind.
  if (paused_ || parked_ || hb.IsAlive(elapsed)) {
    if (hb.HasBeatFunc()) {
      if (base::Status st = hb.Beat(self); !st.ok()) VLOG_ERROR("heartbeat func err: {}", st.error().Text());
    } else if (hb.Option().makeMsg) {
      // Sending only queues the frame, so the beat goes out from here.
      (void)SendMsg(hb.MsgID(), hb.Option().makeMsg(self));
    }
  } else {
    hb.NotAlive(self);
  }
  idleTimer_.expires_at(idleTimer_.expiry() + hb.Interval());
  ArmIdleTimer();
}

// The writer: non-blocking gathering writes of up to 64 queued frames,
// started when a frame lands in an idle queue and running until the queue
// is empty; when the socket is full it waits for room.

void Connection::BeginWriting() {
  lastProgress_ = std::chrono::steady_clock::now();
  ArmStallTimer();
  WriteNext();
}

void Connection::WriteNext() {
  std::array<iovec, kMaxGather> iov{};
  for (int turn = 0; turn < kWritesPerTurn; ++turn) {
    if (socketClosed_) return;
    if (!out_.Gather(writeBufs_, kMaxGather)) {
      if (closing_) FinishClose();
      return;
    }
    std::size_t want = 0;
    for (std::size_t i = 0; i < writeBufs_.size(); ++i) {
      iov[i].iov_base = const_cast<void*>(writeBufs_[i].data());
      iov[i].iov_len = writeBufs_[i].size();
      want += writeBufs_[i].size();
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = writeBufs_.size();
    const ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int err = n < 0 ? errno : 0;
    out_.Consume(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) lastProgress_ = std::chrono::steady_clock::now();
    if (err == EINTR) continue;
    if (err != 0 && err != EAGAIN && err != EWOULDBLOCK) {
      OnWriteError(std::error_code(err, std::system_category()));
      return;
    }
    if (err != 0 || static_cast<std::size_t>(n) < want) {
      AwaitWritable();
      return;
    }
  }
  asio::post(*io_, [self = shared_from_this()] { self->WriteNext(); });
}

void Connection::AwaitWritable() {
  if (!writableArmed_) {
    writableArmed_ = true;
    socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](const std::error_code& ec) {
      self->writableArmed_ = false;
      if (self->socketClosed_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        self->OnWriteError(ec);
        return;
      }
      self->WriteNext();
    });
  }
  // The room may have come between the full write and the wait being
  // queued, and the event loop reports it only once: look once more.
  pollfd p{socket_.native_handle(), POLLOUT, 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
    asio::post(*io_, [self = shared_from_this()] { self->WriteNext(); });
  }
}

void Connection::OnWriteError(const std::error_code& ec) {
  const std::string frame = out_.FrontFrame();
  if (out_.Fail()) {
    const std::uint32_t msgID = frame.size() > 2 ? static_cast<std::uint8_t>(frame[2]) : 0;
    VLOG_ERROR("SendMsg err msg ID = {}, data = {}, err = {}", msgID, frame, ec.message());
  }
  Stop();
  if (closing_) FinishClose();
}

void Connection::ArmStallTimer() {
  if (stallArmed_ || socketClosed_) return;
  stallArmed_ = true;
  stallTimer_.expires_at(lastProgress_ + core_->eff.sendStallLimit);
  stallTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) { self->OnStallTick(ec); });
}

void Connection::OnStallTick(const std::error_code& ec) {
  stallArmed_ = false;
  if (ec || socketClosed_ || !out_.Busy()) return;
  const auto limit = core_->eff.sendStallLimit;
  if (std::chrono::steady_clock::now() - lastProgress_ < limit) {
    ArmStallTimer();  // progress since it was armed
    return;
  }
  const std::size_t pending = out_.Pending();
  if (out_.Fail()) {
    VLOG_ERROR("no send progress on connection {} ({}) for {} ms with {} bytes pending, connection stopped", id_,
               remote_, limit.count(), pending);
  }
  Stop();
  if (closing_) FinishClose();
}

// ---- any thread ----

base::Status Connection::SendMsg(std::uint32_t msgID, std::string_view data) {
  if (closed_.load(std::memory_order_acquire)) return ClosedError();
  if (!core_->packer) {
    VLOG_ERROR("Pack error msg ID = {}", msgID);
    return base::Error(base::ErrorKind::kInternal, "Pack error msg ");
  }
  base::Result<std::string> frame =
      core_->packer->Pack(Message{msgID, static_cast<std::uint32_t>(data.size()), std::string(data)});
  if (!frame.ok()) {
    VLOG_ERROR("Pack error msg ID = {}", msgID);
    return base::Error(base::ErrorKind::kInternal, "Pack error msg ");
  }
  const std::size_t size = frame->size();
  // The queue sends at once only while no writer is on the socket, and the
  // socket closes only after the queue stopped taking frames.
  const OutQueue::Push pushed = out_.Append(std::move(*frame), fd_);
  AfterPush(pushed, size);
  if (pushed == OutQueue::Push::OverLimit || pushed == OutQueue::Push::Refused) return ClosedError();
  return {};
}

std::size_t Connection::SendMsgs(std::uint32_t msgID, std::span<const std::string> bodies) {
  if (closed_.load(std::memory_order_acquire)) return bodies.size();
  std::size_t failed = 0;
  std::vector<std::string> frames;
  frames.reserve(bodies.size());
  for (const std::string& body : bodies) {
    base::Result<std::string> frame =
        core_->packer ? core_->packer->Pack(Message{msgID, static_cast<std::uint32_t>(body.size()), body})
                      : base::Result<std::string>(base::Error(base::ErrorKind::kInternal, "Pack error msg "));
    if (!frame.ok()) {
      VLOG_ERROR("Pack error msg ID = {}", msgID);
      ++failed;
      continue;
    }
    frames.push_back(std::move(*frame));
  }
  if (frames.empty()) return failed;
  const OutQueue::Pushed pushed = out_.AppendMany(frames, fd_);
  // A frame taken was moved from; the refused one still has its size.
  AfterPush(pushed.push, pushed.frames < frames.size() ? frames[pushed.frames].size() : 0);
  return failed + frames.size() - pushed.frames;
}

void Connection::AfterPush(OutQueue::Push pushed, std::size_t size) {
  if ((pushed == OutQueue::Push::Queued || pushed == OutQueue::Push::StartWriter) && core_->budget->Over()) {
    core_->budget->Shed();
  }
  switch (pushed) {
    case OutQueue::Push::Written:
    case OutQueue::Push::Queued:
    case OutQueue::Push::Refused:
      return;
    case OutQueue::Push::StartWriter:
      asio::post(*io_, [self = shared_from_this()] { self->BeginWriting(); });
      return;
    case OutQueue::Push::OverLimit:
      VLOG_ERROR("send queue of connection {} ({}) would pass its limit of {} bytes with {} more, connection stopped",
                 id_, remote_, out_.MaxBytes(), size);
      Stop();
      return;
  }
}

void Connection::SetProperty(const std::string& key, std::string value) {
  std::lock_guard lk(propMu_);
  props_[key] = std::move(value);
}

base::Result<std::string> Connection::GetProperty(const std::string& key) const {
  std::lock_guard lk(propMu_);
  auto it = props_.find(key);
  if (it == props_.end()) return base::Error(base::ErrorKind::kNotFound, "no property found");
  return it->second;
}

void Connection::RemoveProperty(const std::string& key) {
  std::lock_guard lk(propMu_);
  props_.erase(key);
}

}  // namespace vorl
