#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "http/api/result.h"

namespace boost::asio {
class io_context;
}

namespace tandor::restapi {

// Operating-system signals (SIGINT and SIGTERM, or SIGHUP), delivered to a queue with room for
// one: a signal that finds the slot taken is dropped, and delivery never blocks. They arrive as
// completions on an event loop, and the queue's reader runs there too.
class SignalQueue {
 public:
  SignalQueue() = default;
  // Stops the delivery first if it still runs (signalStop).
  ~SignalQueue();
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Puts the signal in the slot unless it is taken, then has the reader run. From the queue's
  // signal set, or from a test.
  void Deliver(int signal_number);

  // The signal in the slot, which is left empty; 0 when there is none.
  int Take();

  // Once delivery has begun (signalNotify, reloadNotify; before, this does nothing): `reader`
  // runs on the loop after each signal put in the slot, and at once if one waits there, until
  // signalStop. It takes the signals with Take; till it comes, they wait in the slot.
  void Read(std::function<void()> reader);

 private:
  struct Watch;
  friend http::Result<void> signalNotify(SignalQueue& queue, boost::asio::io_context& loop);
  friend http::Result<void> reloadNotify(SignalQueue& queue, boost::asio::io_context& loop);
  friend void signalStop(SignalQueue& queue);
  // Takes the signals from the process, once.
  http::Result<void> Open(boost::asio::io_context& loop, std::initializer_list<int> signals);

  std::atomic<int> slot_{0};
  std::shared_ptr<Watch> watch_;  // set and cleared by the thread that opens and stops the queue
};

// From now on SIGINT and SIGTERM go to the queue, as completions on `loop`, instead of ending the
// process; other signals keep their default effect. Fails, changing nothing, when the signals
// cannot be taken; the text says why. The loop must run until signalStop.
[[nodiscard]] http::Result<void> signalNotify(SignalQueue& queue, boost::asio::io_context& loop);

// From now on SIGHUP goes to the queue instead of ending the process. Fails, changing nothing,
// as signalNotify does.
[[nodiscard]] http::Result<void> reloadNotify(SignalQueue& queue, boost::asio::io_context& loop);

// Ends the delivery to the queue and the reader's runs: once it returns, neither runs again. The
// signals stay taken from the process, which ignores them from now on, so a process that finishes
// its shutdown still ends with its own status.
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
