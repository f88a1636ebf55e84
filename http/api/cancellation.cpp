#include "http/api/cancellation.h"

#include <condition_variable>
#include <mutex>

namespace tandor::http {

namespace {

// One for every waiter: cancellations are rare and a cancelled parent must wake the waiters of
// all its children, which it does not know.
std::mutex& WaitMutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& Woken() {
  static std::condition_variable woken;
  return woken;
}

}  // namespace

void Cancellation::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  { std::lock_guard lock(WaitMutex()); }
  Woken().notify_all();
}

bool Cancellation::WaitFor(std::chrono::nanoseconds timeout) const {
  // The shared lock is taken only by those that really wait.
  if (Cancelled() || timeout <= std::chrono::nanoseconds::zero()) return Cancelled();
  std::unique_lock lock(WaitMutex());
  return Woken().wait_for(lock, timeout, [this] { return Cancelled(); });
}

}  // namespace tandor::http
