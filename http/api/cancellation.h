#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace tandor::http {

// Tells a handler that waits (on a store, a lock, another process) that no one wants its answer
// any more: its stream was reset, its client went away, or the graceful shutdown's deadline
// passed. A flag with a parent: a request's is cancelled with its connection's, and that with its
// server's. The handler polls Cancelled or waits with WaitFor; nothing interrupts it.
class Cancellation {
 public:
  explicit Cancellation(std::shared_ptr<const Cancellation> parent = nullptr)
      : parent_(std::move(parent)) {}
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // From any thread; wakes every WaitFor.
  void Cancel();
  bool Cancelled() const {
    return cancelled_.load(std::memory_order_acquire) || (parent_ && parent_->Cancelled());
  }
  // Waits until cancelled or until `timeout` has passed; true when cancelled.
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  std::atomic<bool> cancelled_{false};
  const std::shared_ptr<const Cancellation> parent_;
};

using CancellationPtr = std::shared_ptr<Cancellation>;

}  // namespace tandor::http
