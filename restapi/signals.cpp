#include "restapi/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "http/system_error.h"

namespace tandor::restapi {

namespace {
std::atomic<SignalQueue*> g_queue{nullptr};

void OnSignal(int signal_number) {
  if (SignalQueue* q = g_queue.load()) q->Deliver(signal_number);
}
}  // namespace

SignalQueue::~SignalQueue() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void SignalQueue::Deliver(int signal_number) {
  int empty = 0;
  if (slot_.compare_exchange_strong(empty, signal_number)) Wake();
}

void SignalQueue::Close() {
  closed_ = true;
  Wake();
}

void SignalQueue::Wake() {
  int saved_errno = errno;
  char byte = 1;
  if (wake_write_ >= 0) {
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = ::write(wake_write_, &byte, 1);
  }
  errno = saved_errno;
}

int SignalQueue::Take() {
  for (;;) {
    if (int s = slot_.exchange(0); s != 0) return s;
    if (closed_) return 0;
    char byte;
    ssize_t n = ::read(wake_read_, &byte, 1);
    // Without a pipe (signalNotify never succeeded) nothing can wake the wait.
    if (n < 0 && errno != EINTR) return 0;
  }
}

http::Result<void> signalNotify(SignalQueue& queue) {
  if (queue.wake_read_ < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return http::SystemError(errno, "pipe2").In("signal notification");
    }
    queue.wake_read_ = fds[0];
    queue.wake_write_ = fds[1];
    // Delivery from the signal handler must never block.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  }
  g_queue.store(&queue);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return {};
}

void signalStop(SignalQueue& queue) {
  SignalQueue* expected = &queue;
  g_queue.compare_exchange_strong(expected, nullptr);
  queue.Close();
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
