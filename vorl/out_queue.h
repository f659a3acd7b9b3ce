#pragma once
// The output queue of one connection: whole frames appended by any thread,
// written out by the connection's I/O thread, with a cap on the bytes not
// yet written. When nothing is queued or being written, an append writes
// the frame straight to the socket (non-blocking) and queues only what the
// socket did not take. The connection drives the writes.
#include <asio/buffer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vorl {

class SendBudget;

class OutQueue {
 public:
  // maxBytes: the cap on unwritten bytes. A frame that arrives while nothing
  // is pending is always taken, so a cap below one frame still lets frames
  // through one at a time. A queue whose socket took bytes within the last
  // progressWindow is working through a burst: it may hold up to twice the
  // cap. budget (may be null) is charged the bytes held; it must outlive
  // the queue.
  explicit OutQueue(std::size_t maxBytes, SendBudget* budget = nullptr,
                    std::chrono::nanoseconds progressWindow = std::chrono::seconds(1))
      : budget_(budget), progressWindow_(progressWindow), maxBytes_(maxBytes) {}
  // Frees the frames and gives their bytes back to the budget; after a
  // large backlog, hands the freed memory back to the system (see the source).
  ~OutQueue();
  OutQueue(const OutQueue&) = delete;
  OutQueue& operator=(const OutQueue&) = delete;

  enum class Push {
    Written,      // the socket took the whole frame at once
    Queued,       // appended; a writer is already on its way
    StartWriter,  // appended; the caller must start the writer
    OverLimit,    // refused: it would pass the cap; the queue is cut now (reported once)
    Refused,      // refused: closing, cut or failed
  };
  // Appends the frame whole, unless the queue no longer takes frames or the
  // frame would take the unwritten bytes past the cap. With fd >= 0 and
  // the queue idle, first sends what the socket takes at once on fd
  // (MSG_DONTWAIT; an error is left for the writer to find). Any thread;
  // holds the queue's lock for the append and that send, so the send never
  // meets the writer on the socket.
  Push Append(std::string frame, int fd = -1);

  struct Pushed {
    Push push;           // as for Append; Written: the socket took every frame
    std::size_t frames;  // frames taken (written or queued), from the first on
  };
  // Appends the frames whole and in order under one hold of the lock, as
  // Append would one after another: with fd >= 0 and the queue idle, one
  // gathering send of up to IOV_MAX of them first; the cap is checked per
  // frame, and the frame that would pass it cuts the queue (OverLimit; the
  // frames before it were taken). The frames are moved from. Any thread.
  Pushed AppendMany(std::span<std::string> frames, int fd = -1);

  // Writer side, the connection's I/O thread only; every Gather that
  // returns true is followed by one Consume (0 when the socket took nothing).
  // Fills bufs with up to maxBufs pieces of the unwritten bytes, in order.
  // Returns false, and marks the writer idle, when there is nothing to
  // write or the queue has failed. The pieces stay valid until the Consume
  // (appends never move queued frames; a cut or a failure frees frames only
  // outside a Gather-Consume pair).
  bool Gather(std::vector<asio::const_buffer>& bufs, std::size_t maxBufs);
  // Drops n bytes that the socket took from the front.
  void Consume(std::size_t n);
  // A copy of the first unwritten frame (for error lines), empty if none.
  std::string FrontFrame() const;

  // No more frames from now on; what is queued may still be written.
  // Returns true when the writer still has bytes to write (wait for it).
  // Any thread.
  bool BeginClose();
  // Cuts the queue: nothing more is taken, and the writer only ends a frame
  // the socket has begun, so the peer never sees half a frame unless it
  // stalls. Its bytes leave the budget. Returns true the first time the
  // queue stops taking frames this way (the caller reports it). Any thread.
  bool Cut();
  // Fails the queue: nothing more is taken or written. Returns true the
  // first time (the caller reports it). Any thread.
  bool Fail();

  // Sets the cap; frames already queued stay. Any thread.
  void SetMaxBytes(std::size_t maxBytes);
  std::size_t MaxBytes() const;

  // True while a writer is scheduled or writing. Any thread.
  bool Busy() const;
  // Unwritten bytes. Any thread.
  std::size_t Pending() const;
  // Bytes charged to the budget: the unwritten ones of a queue still
  // taking frames, else none. Any thread.
  std::size_t Charged() const;

 private:
  enum class State { Open, Closing, Cut, Failed };

  // With mu_ held.
  void Uncharge();
  // Cuts the queue when a frame of size bytes would pass the cap; true then.
  bool CutOverCap(std::size_t size);
  // Queues a frame of which the socket already took taken bytes.
  void Queue(std::string frame, std::size_t taken);
  // Frees what a cut or failed queue will never write, unless the writer
  // holds pieces of it (it calls again from Consume).
  void Trim();

  SendBudget* const budget_;
  const std::chrono::nanoseconds progressWindow_;
  mutable std::mutex mu_;  // guards everything below
  std::size_t maxBytes_;
  std::deque<std::string> frames_;
  std::size_t offset_ = 0;   // bytes of frames_.front() already written
  std::size_t pending_ = 0;  // unwritten bytes in frames_
  std::size_t charged_ = 0;  // bytes charged to budget_
  std::size_t peak_ = 0;     // most unwritten bytes ever
  bool writing_ = false;     // a writer is scheduled or running
  bool gathered_ = false;    // the writer holds pieces (between Gather and Consume)

  std::chrono::steady_clock::time_point lastTaken_;  // the socket last took bytes
  bool tookAny_ = false;                             // lastTaken_ is set
  State state_ = State::Open;
};

}  // namespace vorl
