#include "http/runtime/blocking_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "log/log.h"

namespace tandor::http {

namespace {

// Whether the job ran: Cancelled() drops it first.
bool RunGuarded(BlockingPool::Job& job) {
  try {
    if (job.Cancelled()) return false;
    job.Run();
  } catch (const std::exception& e) {
    log::Printf("http: blocking pool: %s", e.what());
  } catch (...) {
    log::Line("http: blocking pool: unknown exception");
  }
  return true;
}

// Tells the core that this thread spins, so that it gives its sibling the pipeline meanwhile.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

BlockingPool::BlockingPool(unsigned threads) : share_(std::max(2u, std::max(threads, 1u) / 8)) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    (void)Stop(kNoDeadline);  // a thread left running would end the process when destroyed
    throw;
  }
}

BlockingPool::~BlockingPool() { (void)Stop(kNoDeadline); }

BlockingPool::Lane::Lane(BlockingPool& pool, LoopInbox& inbox) : pool_(pool), inbox_(inbox) {}

void BlockingPool::Lane::Submit(JobPtr job) {
  Job* raw = job.release();
  if (closed_ || !pool_.Push(*this, raw)) inbox_.Push(LoopInbox::ItemPtr(raw));
}

void BlockingPool::Lane::Close() {
  closed_ = true;
  Job* dropped = nullptr;
  {
    std::lock_guard lock(pool_.mutex_);
    pool_.CollectLocked();  // its jobs still on the stack join its queue first
    dropped = std::exchange(head_, nullptr);
    tail_ = nullptr;
    if (std::exchange(ready_, false)) pool_.ready_.Remove(*this);
    size_t count = 0;
    for (Job* job = dropped; job != nullptr; job = job->next_) ++count;
    if (count > 0 && pool_.busy_.fetch_sub(count) == count) pool_.idle_.notify_all();
  }
  // The last job delivered may take this lane with it.
  LoopInbox& inbox = inbox_;
  while (dropped != nullptr) inbox.Push(LoopInbox::ItemPtr(std::exchange(dropped, dropped->next_)));
}

void BlockingPool::ReadyList::PushBack(Lane& lane) {
  lane.prev_ = tail;
  lane.next_ = nullptr;
  (tail != nullptr ? tail->next_ : head) = &lane;
  tail = &lane;
}

BlockingPool::Lane& BlockingPool::ReadyList::PopFront() {
  Lane& lane = *head;
  head = lane.next_;
  (head != nullptr ? head->prev_ : tail) = nullptr;
  return lane;
}

void BlockingPool::ReadyList::Remove(Lane& lane) {
  (lane.prev_ != nullptr ? lane.prev_->next_ : head) = lane.next_;
  (lane.next_ != nullptr ? lane.next_->prev_ : tail) = lane.prev_;
}

bool BlockingPool::Push(Lane& lane, Job* job) {
  // Counted before stopping_ is read, so that Stop, which sets it and then waits for the count,
  // either sees this job or this call sees the stop.
  busy_.fetch_add(1);
  if (stopping_.load()) {
    Left();
    return false;
  }
  job->lane_ = &lane;
  job->next_ = submitted_.load(std::memory_order_relaxed);
  while (!submitted_.compare_exchange_weak(job->next_, job)) {
  }
  if (ClaimWake()) Wake();
  return true;
}

void BlockingPool::CollectLocked() {
  if (submitted_.load() == nullptr) return;
  Job* newest = submitted_.exchange(nullptr);
  Job* oldest = nullptr;
  while (newest != nullptr) {
    Job* job = newest;
    newest = job->next_;
    job->next_ = oldest;
    oldest = job;
  }
  while (oldest != nullptr) {
    Job* job = std::exchange(oldest, oldest->next_);
    Lane& lane = *job->lane_;
    job->next_ = nullptr;
    (lane.head_ != nullptr ? lane.tail_->next_ : lane.head_) = job;
    lane.tail_ = job;
    ReadyLocked(lane);
  }
}

bool BlockingPool::WorkWaitingLocked() const {
  return ready_.head != nullptr || submitted_.load() != nullptr;
}

void BlockingPool::ReadyLocked(Lane& lane) {
  if (lane.ready_ || lane.head_ == nullptr || lane.running_ >= share_) return;
  lane.ready_ = true;
  ready_.PushBack(lane);
}

// Whoever queues work reads sleeping_ after queuing it, and a thread going to sleep reads the
// queue after counting itself (as one that stops looking does after leaving looking_): so either
// the thread sees the work or the one who queued it sees the thread.
bool BlockingPool::ClaimWake() {
  if (sleeping_.load() == 0) return false;
  unsigned none = 0;
  return looking_.compare_exchange_strong(none, 1);
}

void BlockingPool::Wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
  }
  work_.notify_one();
}

void BlockingPool::Look() {
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  // A pause takes tens of nanoseconds on some cores, a clock read about as long: the clock is
  // read at every sixteenth.
  for (unsigned i = 1; submitted_.load(std::memory_order_relaxed) == nullptr; ++i) {
    CpuRelax();
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

void BlockingPool::Left() {
  if (busy_.fetch_sub(1) != 1) return;
  std::lock_guard lock(mutex_);
  idle_.notify_all();
}

void BlockingPool::Work() {
  // The job this thread finished last, handed back once the lock is let go.
  Job* done = nullptr;
  LoopInbox* done_inbox = nullptr;
  bool looking = false;  // counted in looking_
  bool looked = false;   // looked a while since its last job
  std::unique_lock lock(mutex_);
  for (;;) {
    CollectLocked();
    Job* job = nullptr;
    bool was_looking = false;
    Lane* lane = ready_.head;
    if (lane != nullptr) {
      ready_.PopFront();
      lane->ready_ = false;
      job = std::exchange(lane->head_, lane->head_->next_);
      if (lane->head_ == nullptr) lane->tail_ = nullptr;
      ++lane->running_;
      ReadyLocked(*lane);  // at the back: the other ready lanes go first
      looked = false;
      was_looking = std::exchange(looking, false);
      if (was_looking) looking_.fetch_sub(1);
    } else if (done == nullptr) {
      if (exiting_) return;
      unsigned lookers = looking_.load();
      if (!looked && (looking || (lookers < kLookers &&
                                  looking_.compare_exchange_strong(lookers, lookers + 1)))) {
        looking = looked = true;
        lock.unlock();
        Look();
        lock.lock();
        continue;
      }
      if (std::exchange(looking, false)) {
        looking_.fetch_sub(1);
        continue;  // one more look: a submit that saw this thread looking woke no one
      }
      sleeping_.fetch_add(1);
      if (submitted_.load() == nullptr) {
        work_.wait(lock, [&] { return wakeups_ > 0 || exiting_; });
      }
      sleeping_.fetch_sub(1);
      if (wakeups_ > 0) {
        --wakeups_;
        looking = true;  // counted by whoever woke it
      }
      looked = false;
      continue;
    }
    // A thread that comes back from a job for the next wakes no one: the submits woke threads
    // for what they queued, and a looker that found work wakes the next for what is left.
    const bool wake = was_looking && WorkWaitingLocked() && ClaimWake();
    if (wake) ++wakeups_;
    lock.unlock();
    if (wake) work_.notify_one();
    if (done != nullptr) done_inbox->Push(LoopInbox::ItemPtr(std::exchange(done, nullptr)));
    if (job != nullptr) job->ran_ = RunGuarded(*job);
    lock.lock();
    if (job == nullptr) continue;
    CollectLocked();  // jobs submitted while this one ran go before its lane's next
    --lane->running_;
    ReadyLocked(*lane);
    if (busy_.fetch_sub(1) == 1) idle_.notify_all();
    done = job;
    done_inbox = &lane->inbox_;
  }
}

Result<void> BlockingPool::WaitIdle(Deadline deadline) {
  std::unique_lock lock(mutex_);
  auto idle = [&] { return busy_.load() == 0; };
  if (deadline == kNoDeadline) {
    idle_.wait(lock, idle);
  } else if (!idle_.wait_until(lock, deadline, idle)) {
    return DeadlineExceeded();
  }
  return {};
}

Result<void> BlockingPool::Stop(Deadline deadline) {
  stopping_ = true;
  if (auto idle = WaitIdle(deadline); !idle) return idle;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(exiting_, true)) return {};
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  return {};
}

}  // namespace tandor::http
