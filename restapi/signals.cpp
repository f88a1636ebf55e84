#include "restapi/signals.h"

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <exception>
#include <future>
#include <vector>

#include "http/api/system_error.h"

namespace tandor::restapi {

namespace {
// Asio's handler lets the system calls it interrupts fail with EINTR. The thread that takes a
// signal may be any of the process's, a handler's blocking call among them, which must go on as
// if nothing had happened.
void RestartInterruptedCalls(int signal_number) {
  struct sigaction action {};
  if (::sigaction(signal_number, nullptr, &action) != 0) return;
  action.sa_flags |= SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

void Ignore(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}
}  // namespace

// A queue's signal set and reader. Once the queue is open they are used on the loop only, so
// nothing here needs a lock.
struct SignalQueue::Watch : std::enable_shared_from_this<Watch> {
  Watch(boost::asio::io_context& loop, std::initializer_list<int> signals)
      : loop(loop), set(loop), signals(signals) {}

  // Each signal goes to the queue, until Stop.
  void Arm(SignalQueue& queue) {
    if (stopped) return;
    set.async_wait([&queue, self = shared_from_this()](const boost::system::error_code& ec,
                                                       int signal_number) {
      if (ec || self->stopped) return;
      queue.Deliver(signal_number);
      self->Arm(queue);
    });
  }

  void RunReader() {
    if (!stopped && reader) reader();
  }

  void Stop() {
    stopped = true;
    reader = nullptr;
    boost::system::error_code ignored;
    set.cancel(ignored);
    // Asio gives the signals back their default effect, which would end a process that is
    // finishing its shutdown with the signal's status instead of its own.
    set.clear(ignored);
    for (int signal_number : signals) Ignore(signal_number);
  }

  boost::asio::io_context& loop;
  boost::asio::signal_set set;
  const std::vector<int> signals;
  std::function<void()> reader;
  bool stopped = false;
};

SignalQueue::~SignalQueue() { signalStop(*this); }

void SignalQueue::Deliver(int signal_number) {
  int empty = 0;
  if (!slot_.compare_exchange_strong(empty, signal_number) || !watch_) return;
  boost::asio::post(watch_->loop, [watch = watch_] { watch->RunReader(); });
}

int SignalQueue::Take() { return slot_.exchange(0); }

void SignalQueue::Read(std::function<void()> reader) {
  if (!watch_) return;
  boost::asio::post(watch_->loop, [this, watch = watch_, reader = std::move(reader)]() mutable {
    if (watch->stopped) return;
    watch->reader = std::move(reader);
    if (slot_.load() != 0) watch->reader();
  });
}

http::Result<void> SignalQueue::Open(boost::asio::io_context& loop,
                                     std::initializer_list<int> signals) {
  if (watch_) return {};  // a queue takes its signals once
  std::shared_ptr<Watch> watch;
  try {
    watch = std::make_shared<Watch>(loop, signals);
    for (int signal_number : signals) {
      watch->set.add(signal_number);
      RestartInterruptedCalls(signal_number);
    }
  } catch (const std::exception& e) {
    // Destroying the set gives back the signals it took.
    return http::CaughtError(e).In("signal notification");
  }
  watch_ = watch;
  // Asio's objects are not to be used by two threads at once: from here on, only the loop does.
  boost::asio::post(loop, [this, watch] { watch->Arm(*this); });
  return {};
}

http::Result<void> signalNotify(SignalQueue& queue, boost::asio::io_context& loop) {
  return queue.Open(loop, {SIGINT, SIGTERM});
}

http::Result<void> reloadNotify(SignalQueue& queue, boost::asio::io_context& loop) {
  return queue.Open(loop, {SIGHUP});
}

void signalStop(SignalQueue& queue) {
  const std::shared_ptr<SignalQueue::Watch> watch = queue.watch_;
  if (!watch) return;
  // On the loop, between two of its completions, and waited for: once this returns no signal
  // reaches the queue and its reader does not run again.
  std::promise<void> stopped;
  boost::asio::post(watch->loop, [&] {
    watch->Stop();
    stopped.set_value();
  });
  stopped.get_future().wait();
  queue.watch_.reset();
}

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return set_; });
}

}  // namespace tandor::restapi
