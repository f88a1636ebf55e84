#include "http/runtime/blocking_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "http/runtime/io_runtime.h"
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

// See the batch policy in blocking_pool.h. Where it cannot be had, the thread keeps the default.
void YieldToLoops() {
#ifdef SCHED_BATCH
  sched_param param{};
  (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace

BlockingPool::BlockingPool(unsigned threads)
    : share_(std::max(2u, std::max(threads, 1u) / 8)), cores_(UsableCores()) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  parked_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      awake_.fetch_add(1);  // until it parks
      threads_.emplace_back([this] { Work(); });
    }
  } catch (...) {
    (void)Stop(kNoDeadline);  // a thread left running would end the process when destroyed
    throw;
  }
}

BlockingPool::~BlockingPool() { (void)Stop(kNoDeadline); }

BlockingPool::Lane::Lane(BlockingPool& pool, LoopInbox& inbox) : pool_(pool), inbox_(inbox) {}

void BlockingPool::Lane::Submit(JobPtr job) {
  inbox_.Expect();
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
  // Read after the push, as a parking thread reads the stack after counting itself out (Park):
  // either this sees it parked or it sees this job.
  unsigned awake = awake_.load();
  if (awake == 0 || (awake < cores_ && busy_.load() > awake * kBacklogPerThread)) {
    std::lock_guard lock(mutex_);
    if (Parking* woken = UnparkLocked()) woken->wake.notify_one();
  }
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

void BlockingPool::ReadyLocked(Lane& lane) {
  if (lane.ready_ || lane.head_ == nullptr || lane.running_ >= share_) return;
  lane.ready_ = true;
  lane.ready_since_ = looks_;
  ready_.PushBack(lane);
}

BlockingPool::Parking* BlockingPool::UnparkLocked() {
  Parking* woken = nullptr;
  if (!parked_.empty()) {
    woken = parked_.back();
    parked_.pop_back();
  } else if (watcher_ != nullptr) {  // the last thread parked: the watcher works too
    woken = std::exchange(watcher_, nullptr);
  } else {
    return nullptr;
  }
  woken->call = Parking::Call::kWork;
  awake_.fetch_add(1);
  return woken;
}

// The caller found the ready list empty under the lock, which it has held since; only the stack
// can have changed.
bool BlockingPool::Park(Parking& me, std::unique_lock<std::mutex>& lock) {
  awake_.fetch_sub(1);
  if (submitted_.load() != nullptr) {
    awake_.fetch_add(1);
    return true;
  }
  // Once exiting, no one reads the parked threads any more.
  if (exiting_) return false;
  // Jobs out and no watcher: one of them may block, and what waits behind it needs a thread.
  bool watching = watcher_ == nullptr && busy_.load() > 0;
  (watching ? watcher_ : parked_.emplace_back()) = &me;
  for (;;) {
    if (me.call == Parking::Call::kWork) break;  // taken off the stack, and counted awake
    if (exiting_) return false;
    if (std::exchange(me.call, Parking::Call::kNone) == Parking::Call::kWatch) watching = true;
    if (!watching) {
      me.wake.wait(lock);
    } else if (me.wake.wait_for(lock, kWatchEvery) == std::cv_status::timeout &&
               me.call == Parking::Call::kNone && !exiting_) {
      WatchLocked(me);
      // Nothing out: the next job taken calls a watcher.
      if (me.call == Parking::Call::kNone && busy_.load() == 0) {
        watching = false;
        watcher_ = nullptr;
        parked_.push_back(&me);
      }
    }
  }
  me.call = Parking::Call::kNone;
  return true;
}

void BlockingPool::CallWatcherLocked() {
  // The thread parked longest: those parked last are woken for work first.
  Parking* watcher = parked_.front();
  parked_.erase(parked_.begin());
  watcher->call = Parking::Call::kWatch;
  watcher_ = watcher;
  watcher->wake.notify_one();
}

void BlockingPool::WatchLocked(Parking& me) {
  CollectLocked();
  // Calls a thread to work, false when none is left to call: then the watcher works itself.
  auto call = [&] {
    Parking* woken = UnparkLocked();
    if (woken == nullptr || woken == &me) return false;
    woken->wake.notify_one();
    return true;
  };
  // The ready list is in the order the lanes joined it: those that joined before the last look
  // come first, and have waited at least kWatchEvery. Each gets a thread for every job it may
  // start.
  bool more = true;
  for (Lane* lane = ready_.head; more && lane != nullptr && lane->ready_since_ != looks_;
       lane = lane->next_) {
    unsigned room = share_ - lane->running_;
    for (Job* job = lane->head_; more && job != nullptr && room > 0; job = job->next_, --room) {
      more = call();
    }
  }
  ++looks_;
}

void BlockingPool::Left() {
  if (busy_.fetch_sub(1) != 1) return;
  std::lock_guard lock(mutex_);
  idle_.notify_all();
}

void BlockingPool::Work() {
  YieldToLoops();
  Parking me;
  // The job this thread finished last, handed back once the lock is let go.
  Job* done = nullptr;
  LoopInbox* done_inbox = nullptr;
  std::unique_lock lock(mutex_);
  for (;;) {
    CollectLocked();
    Job* job = nullptr;
    Lane* lane = ready_.head;
    if (lane != nullptr) {
      ready_.PopFront();
      lane->ready_ = false;
      job = std::exchange(lane->head_, lane->head_->next_);
      if (lane->head_ == nullptr) lane->tail_ = nullptr;
      ++lane->running_;
      ReadyLocked(*lane);  // at the back: the other ready lanes go first
      if (watcher_ == nullptr && !parked_.empty()) CallWatcherLocked();
    } else if (done == nullptr) {
      if (!Park(me, lock)) return;
      continue;
    }
    lock.unlock();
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
    for (Parking* parked : parked_) parked->wake.notify_one();
    if (watcher_ != nullptr) watcher_->wake.notify_one();
  }
  for (std::thread& thread : threads_) thread.join();
  return {};
}

}  // namespace tandor::http
