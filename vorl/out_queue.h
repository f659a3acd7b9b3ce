#pragma once
// The output queue of one connection: whole frames appended by any thread,
// written out by the connection's I/O thread, with a hard cap on the bytes
// not yet written. Holds no socket; the connection drives the writes.
#include <asio/buffer.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vorl {

class OutQueue {
 public:
  // maxBytes: the cap on unwritten bytes. A frame that arrives while nothing
  // is pending is always taken, so a cap below one frame still lets frames
  // through one at a time.
  explicit OutQueue(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  // Frees the frames; after a large backlog, hands the freed memory back to
  // the system (see the source).
  ~OutQueue();
  OutQueue(const OutQueue&) = delete;
  OutQueue& operator=(const OutQueue&) = delete;

  enum class Push {
    Queued,       // appended; a writer is already on its way
    StartWriter,  // appended; the caller must start the writer
    OverLimit,    // refused: it would pass the cap; the queue is failed now (reported once)
    Refused,      // refused: closing or failed
  };
  // Appends the frame whole, unless the queue no longer takes frames or the
  // frame would take the unwritten bytes past the cap. Any thread; holds the
  // queue's lock only for the append.
  Push Append(std::string frame);

  // Writer side, the connection's I/O thread only.
  // Fills bufs with up to maxBufs pieces of the unwritten bytes, in order.
  // Returns false, and marks the writer idle, when there is nothing to
  // write or the queue has failed. The pieces stay valid until the next
  // Consume (appends never move queued frames).
  bool Gather(std::vector<asio::const_buffer>& bufs, std::size_t maxBufs);
  // Drops n bytes that the socket took from the front.
  void Consume(std::size_t n);
  // A copy of the first unwritten frame (for error lines), empty if none.
  std::string FrontFrame() const;

  // No more frames from now on; what is queued may still be written.
  // Returns true when the writer still has bytes to write (wait for it).
  // Any thread.
  bool BeginClose();
  // Fails the queue: nothing more is taken or written. Returns true the
  // first time (the caller reports it). Any thread.
  bool Fail();

  // True while a writer is scheduled or writing. Any thread.
  bool Busy() const;
  // Unwritten bytes. Any thread.
  std::size_t Pending() const;
  std::size_t MaxBytes() const { return maxBytes_; }

 private:
  enum class State { Open, Closing, Failed };

  const std::size_t maxBytes_;
  mutable std::mutex mu_;  // guards everything below
  std::deque<std::string> frames_;
  std::size_t offset_ = 0;   // bytes of frames_.front() already written
  std::size_t pending_ = 0;  // unwritten bytes in frames_
  std::size_t peak_ = 0;     // most unwritten bytes ever
  bool writing_ = false;     // a writer is scheduled or running
  State state_ = State::Open;
};

}  // namespace vorl
