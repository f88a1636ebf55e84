#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tandor::log {

// Writes standard log lines to a descriptor from a thread of its own, so that no caller waits for
// the descriptor's reader. Lines wait in a queue of at most queue_bytes; when it is full they are
// dropped and counted, and one line reports the count once the descriptor takes lines again. Every
// write carries whole lines, in the order they were queued. After a write the writer gathers lines
// for a few milliseconds before it sleeps: a steady stream of lines costs its callers no system
// call, and goes out in a few writes.
class LineWriter {
 public:
  LineWriter(int fd, size_t queue_bytes);
  // Waits until the queue is written, however long the descriptor takes.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues the local date and time ("YYYY/MM/DD HH:MM:SS "), the message and a line feed unless
  // the message ends with one. Written on the caller's thread when no writer thread runs (it could
  // not start, or Stop ended it).
  void Line(std::string_view message);

  // Waits until every line queued so far, and the report of lines dropped so far, are written;
  // false when the bound passed first.
  bool Flush(std::chrono::milliseconds bound);

  // Writes what is queued and ends the writer thread; later lines are written at once. False when
  // the bound passed first: the thread stays, blocked on the descriptor, and lines keep going to
  // the queue. One thread at a time may call it.
  bool Stop(std::chrono::milliseconds bound);

 private:
  void Run();

  const int fd_;
  const size_t queue_bytes_;

  std::mutex mutex_;
  std::condition_variable wake_;     // for the writer: lines to write, Flush or Stop
  std::condition_variable written_;  // for Flush and Stop: a batch written, or the writer ended
  std::string queue_;                // whole lines
  // Totals since the start, so that Flush can wait for a point in them.
  uint64_t queued_ = 0;
  uint64_t dropped_ = 0;
  uint64_t queued_written_ = 0;
  uint64_t dropped_reported_ = 0;
  enum class WriterState { kWriting, kGathering, kSleeping } state_ = WriterState::kWriting;
  bool stopping_ = false;
  bool direct_ = false;  // no writer thread runs

  std::string batch_;  // the writer's: the lines it is writing
  std::thread thread_;
};

}  // namespace tandor::log
