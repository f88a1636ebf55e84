/*
 * Carries signals from the handler to an ordinary thread. OnSignal finds the registered queue and
 * calls Deliver, which fills a one-place slot and writes a byte to a pipe; Take, blocked reading
 * that pipe, wakes and empties the slot. The globals hold bare pointers, so a registered queue
 * needs signalStop before it is destroyed.
 */
#include "restapi/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "http/api/system_error.h"

namespace tandor::restapi {

namespace {
std::atomic<SignalQueue*> g_queue{nullptr};         // SIGINT and SIGTERM
std::atomic<SignalQueue*> g_reload_queue{nullptr};  // SIGHUP

void OnSignal(int signal_number) {
  auto& queue = signal_number == SIGHUP ? g_reload_queue : g_queue;
  if (SignalQueue* q = queue.load()) q->Deliver(signal_number);
}

void Handle(std::initializer_list<int> signal_numbers) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : signal_numbers) ::sigaction(signal_number, &action, nullptr);
}
}  // namespace

SignalQueue::~SignalQueue() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void SignalQueue::Deliver(int signal_number) {
  int empty = 0;
  // With SIGINT still waiting, a SIGTERM leaves the slot as it is and writes no second byte.
  if (slot_.compare_exchange_strong(empty, signal_number)) Wake();
}

void SignalQueue::Close() {
  closed_ = true;
  Wake();
}

void SignalQueue::Wake() {
  // The interrupted code may be about to read errno, which write can change.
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
    // Checked before closed_, so a signal delivered ahead of the close is still returned. A
    // leftover byte only causes another pass.
    if (int s = slot_.exchange(0); s != 0) return s;
    if (closed_) return 0;
    char byte;
    ssize_t n = ::read(wake_read_, &byte, 1);
    // Without a pipe (signalNotify never succeeded) nothing can wake the wait.
    if (n < 0 && errno != EINTR) return 0;
  }
}

http::Result<void> SignalQueue::Open() {
  if (wake_read_ >= 0) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return http::SystemError(errno, "pipe2").In("signal notification");
  }
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  // Delivery from the signal handler must never block.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  return {};
}

http::Result<void> signalNotify(SignalQueue& queue) {
  if (auto opened = queue.Open(); !opened) return opened;
  // Published before the handler is installed, so the first signal already finds its queue.
  g_queue.store(&queue);
  Handle({SIGINT, SIGTERM});
  return {};
}

http::Result<void> reloadNotify(SignalQueue& queue) {
  if (auto opened = queue.Open(); !opened) return opened;
  g_reload_queue.store(&queue);
  Handle({SIGHUP});
  return {};
}

void signalStop(SignalQueue& queue) {
  for (auto* global : {&g_queue, &g_reload_queue}) {
    // Set anew for each global, because a failed exchange overwrites it.
    SignalQueue* expected = &queue;
    global->compare_exchange_strong(expected, nullptr);
  }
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
