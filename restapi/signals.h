#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tandor::restapi {

// The operating-system signals SIGINT and SIGTERM, delivered to a queue with room for one: a
// signal that finds the slot taken is dropped, and delivery never blocks.
class SignalQueue {
 public:
  SignalQueue() = default;
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Waits for the next signal and returns its number.
  int Take();

  // From the signal handler: async-signal-safe.
  void Deliver(int signal_number);

 private:
  friend void signalNotify(SignalQueue& queue);
  std::atomic<int> slot_{0};
  int wake_read_ = -1;
  int wake_write_ = -1;
};

// From now on SIGINT and SIGTERM go to the queue instead of ending the process. Other signals
// keep their default effect.
void signalNotify(SignalQueue& queue);

// A one-shot event: set once, never reset.
class Event {
 public:
  void Set();
  void Wait();
  bool IsSet();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Counts running tasks; Wait returns once the count is back at zero.
class TaskCounter {
 public:
  void Add();
  void Done();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace tandor::restapi
