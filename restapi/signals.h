#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "http/api/result.h"

namespace tandor::restapi {

// Operating-system signals (SIGINT and SIGTERM, or SIGHUP), delivered to a queue with room for
// one: a signal that finds the slot taken is dropped, and delivery never blocks.
class SignalQueue {
 public:
  SignalQueue() = default;
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Waits for the next signal and returns its number; 0 once the queue is closed.
  int Take();

  // From the signal handler (async-signal-safe), or from a test.
  void Deliver(int signal_number);

  // Wakes a waiting Take, and every later one, with 0.
  void Close();

 private:
  friend http::Result<void> signalNotify(SignalQueue& queue);
  friend http::Result<void> reloadNotify(SignalQueue& queue);
  // Makes the wake-up pipe, once.
  http::Result<void> Open();
  void Wake();

  std::atomic<int> slot_{0};
  std::atomic<bool> closed_{false};
  int wake_read_ = -1;
  int wake_write_ = -1;
};

// From now on SIGINT and SIGTERM go to the queue instead of ending the process; other signals
// keep their default effect. Fails, changing nothing, when the queue's wake-up pipe cannot be
// made; the text says why.
[[nodiscard]] http::Result<void> signalNotify(SignalQueue& queue);

// From now on SIGHUP goes to the queue instead of ending the process. Fails, changing nothing,
// as signalNotify does.
[[nodiscard]] http::Result<void> reloadNotify(SignalQueue& queue);

// Ends the delivery to the queue and closes it. The handlers stay: a signal that comes later is
// dropped, so a process that finishes its shutdown still ends with its own status.
void signalStop(SignalQueue& queue);

// A one-shot event: set once, never reset.
class Event {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace tandor::restapi
