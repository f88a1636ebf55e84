#pragma once

#include <functional>
#include <memory>

#include "http/api/result.h"

namespace boost::asio {
class io_context;
}

namespace tandor::http {

// The event loops every listener, limiter, server and connection runs on: one loop per thread,
// each run by one thread at a time (its own, or a pool thread that stands in while its own is in
// a job: BlockingPool::Seat), so a connection's handlers never run concurrently and need no
// strand. Owned by main (or a test) and passed to what runs on it, which must not outlive it.
// The threads start with it; destroying it stops them and drops work still pending, such as
// connections that outlived a graceful shutdown.
class IoRuntime {
 public:
  // The runtime, or why it could not start ("start the event loops: epoll: too many open
  // files"). `threads` of 0 means one per core the process may run on.
  static Result<std::unique_ptr<IoRuntime>> Open(unsigned threads = 0);
  // As Open, but throws what Open reports; for tests, where a throw fails the test.
  explicit IoRuntime(unsigned threads = 0);
  ~IoRuntime();
  IoRuntime(const IoRuntime&) = delete;
  IoRuntime& operator=(const IoRuntime&) = delete;

  unsigned threads() const;

  // The loops themselves, seen only inside the HTTP layer (http/runtime/io_loops.h).
  class Loops;
  Loops& loops() { return *loops_; }
  // The listeners' loop (Loops::Listeners), for the little outside the HTTP layer that belongs
  // there: the completions of the process's signals.
  boost::asio::io_context& ListenersLoop();

 private:
  std::unique_ptr<Loops> loops_;
};

// The cores of the process's CPU affinity, at least 1; unlike std::thread::hardware_concurrency
// it counts only the cores a pinned process may run on.
unsigned UsableCores();

// Calls `turn` (a turn of a loop's handlers) until it returns false. An exception that escapes a
// completion handler is logged and ends only that handler (and with it the connection it
// served), not the thread and with it the process.
void RunTurns(const std::function<bool()>& turn);

}  // namespace tandor::http
