#include "http/runtime/blocking_pool.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <utility>

#include "log/log.h"

namespace tandor::http {

BlockingPool::BlockingPool(unsigned threads, size_t queue)
    : limit_(std::max(threads, 1u) + queue),
      ring_(std::make_unique<Slot[]>(std::bit_ceil(limit_))),
      mask_(std::bit_ceil(limit_) - 1) {
  for (size_t i = 0; i <= mask_; ++i) ring_[i].sequence.store(i, std::memory_order_relaxed);
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

BlockingPool::~BlockingPool() { (void)Stop(kNoDeadline); }

bool BlockingPool::TrySubmit(JobPtr& job) {
  // Counted before stopping_ is read, so that Stop, which sets it and then waits for the count,
  // either sees this job or this call sees the stop.
  if (busy_.fetch_add(1) >= limit_ || stopping_.load()) {
    Left();
    return false;
  }
  Push(job.release());
  available_.release();
  return true;
}

void BlockingPool::WhenRoom(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    waiters_.push_back(std::move(wake));
    waiting_.fetch_add(1);
  }
  // The room may have come up between the refused submit and now, with no one yet waiting.
  PassRoom();
}

void BlockingPool::PassRoom() {
  if (busy_.load() < limit_) WakeOne();
}

void BlockingPool::WakeOne() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) return;
    wake = std::move(waiters_.front());
    waiters_.pop_front();
    waiting_.fetch_sub(1);
  }
  wake();
}

void BlockingPool::Left() {
  size_t left = busy_.fetch_sub(1) - 1;
  // Only real room wakes a waiter: a refused submit at a full pool wakes no one, or woken waiters
  // would be refused and wake each other for ever.
  if (left < limit_ && waiting_.load() > 0) WakeOne();
  if (left == 0 && watching_.load() > 0) {
    std::lock_guard lock(mutex_);
    idle_.notify_all();
  }
}

Result<void> BlockingPool::WaitIdle(Deadline deadline) {
  watching_.fetch_add(1);
  bool idle = false;
  {
    std::unique_lock lock(mutex_);
    auto done = [&] { return busy_.load() == 0; };
    if (deadline == kNoDeadline) {
      idle_.wait(lock, done);
      idle = true;
    } else {
      idle = idle_.wait_until(lock, deadline, done);
    }
  }
  watching_.fetch_sub(1);
  if (!idle) return DeadlineExceeded();
  return {};
}

Result<void> BlockingPool::Stop(Deadline deadline) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(waiters_);
    waiting_.store(0);
  }
  dropped.clear();  // outside the lock: a waiter may hold the last reference to its connection
  if (auto idle = WaitIdle(deadline); !idle) return idle;
  if (!exiting_.exchange(true)) {
    available_.release(static_cast<std::ptrdiff_t>(threads_.size()));
    for (std::thread& thread : threads_) thread.join();
  }
  return {};
}

void BlockingPool::Work() {
  for (;;) {
    available_.acquire();
    if (exiting_.load()) return;
    Job* raw = nullptr;
    // The release came after its push, but an earlier slot's push may still be finishing.
    while ((raw = Pop()) == nullptr) std::this_thread::yield();
    try {
      JobPtr(raw)->Run();
    } catch (const std::exception& e) {
      log::Printf("http: blocking pool: %s", e.what());
    } catch (...) {
      log::Line("http: blocking pool: unknown exception");
    }
    Left();
  }
}

void BlockingPool::Push(Job* job) {
  size_t at = push_at_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = ring_[at & mask_];
    size_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence == at) {
      if (push_at_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
        slot.job = job;
        slot.sequence.store(at + 1, std::memory_order_release);
        return;
      }
    } else {
      // Another producer took this slot (the ring is never full: admission bounds it).
      at = push_at_.load(std::memory_order_relaxed);
    }
  }
}

BlockingPool::Job* BlockingPool::Pop() {
  size_t at = pop_at_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = ring_[at & mask_];
    size_t sequence = slot.sequence.load(std::memory_order_acquire);
    auto ahead = static_cast<std::ptrdiff_t>(sequence - (at + 1));
    if (ahead == 0) {
      if (pop_at_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
        Job* job = slot.job;
        slot.sequence.store(at + mask_ + 1, std::memory_order_release);
        return job;
      }
    } else if (ahead < 0) {
      return nullptr;  // not pushed yet
    } else {
      at = pop_at_.load(std::memory_order_relaxed);
    }
  }
}

}  // namespace tandor::http
