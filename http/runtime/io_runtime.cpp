#include "http/runtime/io_runtime.h"

#include <sched.h>

#include <boost/asio/steady_timer.hpp>
#include <exception>

#include "http/api/system_error.h"
#include "http/runtime/io_loops.h"
#include "http/runtime/loop_inbox.h"
#include "log/log.h"

namespace tandor::http {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

Result<std::unique_ptr<IoRuntime>> IoRuntime::Open(unsigned threads) {
  try {
    return std::make_unique<IoRuntime>(threads);
  } catch (const std::exception& e) {
    return CaughtError(e).In("start the event loops");
  }
}

IoRuntime::IoRuntime(unsigned threads)
    : loops_(std::make_unique<Loops>(threads == 0 ? UsableCores() : threads)) {}

IoRuntime::~IoRuntime() = default;

unsigned IoRuntime::threads() const { return loops_->size(); }

boost::asio::io_context& IoRuntime::ListenersLoop() { return loops_->Listeners(); }

// A hint of 1 tells the loop that one thread at a time runs it (its own, or one standing in),
// so that its scheduler keeps what a handler posts in the running thread's own queue. It still
// locks for what other threads post (the blocking pool's completions).
IoRuntime::Loops::Loop::Loop() : io(1), work(io.get_executor()) {
  // A timer makes the loop open its descriptors (epoll, eventfd, timerfd) now, so that a failure
  // is one at start-up: left to itself, the loop opens them at its first connection, which may
  // come when no descriptor is left.
  boost::asio::steady_timer opens_descriptors(io);
  // Made now, so that a connection's lookup of its loop's inbox never has to create it.
  LoopInbox::Of(io).HostWork();
}

void IoRuntime::Loops::Loop::Start() {
  thread = std::thread([this] { Run(); });
}

void RunTurns(const std::function<bool()>& turn) {
  for (;;) {
    try {
      while (turn()) {
      }
      return;
    } catch (const std::exception& e) {
      log::Printf("http: event loop: %s", e.what());
    } catch (...) {
      log::Line("http: event loop: unknown exception");
    }
  }
}

void IoRuntime::Loops::Loop::Run() {
  LoopInbox& inbox = LoopInbox::Of(io);
  // What is ready runs first, then the work handed to the loop itself (quick jobs of the blocking
  // pool), whose completions are then ready; before the loop sleeps, a short wait for its work on
  // the pool's threads (LoopInbox::AwaitExpected).
  RunTurns([&] {
    if (io.stopped()) return false;
    io.poll();
    if (!inbox.RunHosted() && !inbox.AwaitExpected()) io.run_one();
    return true;
  });
}

IoRuntime::Loops::Loops(unsigned count) : listeners_(std::make_unique<Loop>()) {
  for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
  try {
    listeners_->Start();
    for (auto& loop : loops_) loop->Start();
  } catch (...) {
    Stop();  // a thread left running would end the process when destroyed
    throw;
  }
}

IoRuntime::Loops::~Loops() {
  Stop();
  loops_.clear();
  listeners_.reset();
}

void IoRuntime::Loops::Stop() {
  listeners_->io.stop();
  for (auto& loop : loops_) loop->io.stop();
  if (listeners_->thread.joinable()) listeners_->thread.join();
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  // A handler left on one loop may hold what belongs to another: a pending accept holds the socket
  // of the loop it was meant for, and a dropped connection gives its limiter slot back through the
  // listeners' loop. So every loop drops its handlers before any loop is destroyed, the listeners'
  // loop last.
  for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) (*it)->io.shutdown();
  listeners_->io.shutdown();
}

boost::asio::any_io_executor IoRuntime::Loops::NextConnectionExecutor() {
  unsigned i = next_.fetch_add(1, std::memory_order_relaxed) % size();
  return loops_[i]->io.get_executor();
}

}  // namespace tandor::http
