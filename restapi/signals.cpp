#include "restapi/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tandor::restapi {

namespace {
std::atomic<SignalQueue*> g_queue{nullptr};

void OnSignal(int signal_number) {
  if (SignalQueue* q = g_queue.load()) q->Deliver(signal_number);
}
}  // namespace

void SignalQueue::Deliver(int signal_number) {
  int saved_errno = errno;
  int empty = 0;
  if (slot_.compare_exchange_strong(empty, signal_number)) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_write_, &byte, 1);
  }
  errno = saved_errno;
}

int SignalQueue::Take() {
  for (;;) {
    char byte;
    ssize_t n = ::read(wake_read_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (int s = slot_.exchange(0); s != 0) return s;
  }
}

void signalNotify(SignalQueue& queue) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    queue.wake_read_ = fds[0];
    queue.wake_write_ = fds[1];
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  }
  g_queue.store(&queue);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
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

bool Event::IsSet() {
  std::lock_guard lock(mutex_);
  return set_;
}

void TaskCounter::Add() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void TaskCounter::Done() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) cv_.notify_all();
}

void TaskCounter::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

}  // namespace tandor::restapi
