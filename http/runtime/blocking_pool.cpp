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

// Whether the job ran: Cancelled() drops it first.
bool BlockingPool::RunGuarded(Job& job) {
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

BlockingPool::Lane::Lane(BlockingPool& pool, LoopInbox& inbox)
    : pool_(pool), inbox_(inbox), seat_(inbox.hosts_work() ? &pool.SeatOf(inbox) : nullptr) {}

void BlockingPool::Lane::Submit(JobPtr job) {
  inbox_.Expect();
  Job* raw = job.release();
  raw->lane_ = this;
  if (closed_ || !pool_.Enter()) {
    inbox_.Push(LoopInbox::ItemPtr(raw));
  } else if (seat_ == nullptr || !seat_->Take(raw)) {
    pool_.Queue(raw);
  }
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
    pooled_.fetch_sub(static_cast<unsigned>(count), std::memory_order_relaxed);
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

bool BlockingPool::Enter() {
  // Counted before stopping_ is read, so that Stop, which sets it and then waits for the count,
  // either sees this job or this call sees the stop.
  busy_.fetch_add(1);
  if (stopping_.load()) {
    Left();
    return false;
  }
  return true;
}

void BlockingPool::Queue(Job* job) {
  job->lane_->pooled_.fetch_add(1, std::memory_order_relaxed);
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
}

BlockingPool::Seat& BlockingPool::SeatOf(LoopInbox& inbox) {
  std::lock_guard lock(mutex_);
  for (const auto& seat : seats_) {
    if (seat.get() == inbox.hosted()) return *seat;
  }
  auto seat = std::make_shared<Seat>(*this, inbox);
  seats_.push_back(seat);
  inbox.Host(seat);
  return *seat;
}

bool BlockingPool::Watched() {
  if (watching_.load()) return true;
  std::lock_guard lock(mutex_);
  if (watcher_ == nullptr && !parked_.empty()) CallWatcherLocked();
  return watcher_ != nullptr;
}

void BlockingPool::StoodInJobReturned(Lane& lane) {
  std::lock_guard lock(mutex_);
  --lane.running_;
  ReadyLocked(lane);
  if (ready_.head != nullptr && awake_.load() == 0) {
    if (Parking* woken = UnparkLocked()) woken->wake.notify_one();
  }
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
    woken = watcher_;
    SetWatcherLocked(nullptr);
  } else {
    return nullptr;
  }
  woken->call = Parking::Call::kWork;
  awake_.fetch_add(1);
  return woken;
}

void BlockingPool::SetWatcherLocked(Parking* watcher) {
  watcher_ = watcher;
  watching_.store(watcher != nullptr);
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
  if (watching) {
    SetWatcherLocked(&me);
  } else {
    parked_.push_back(&me);
  }
  for (;;) {
    if (me.call == Parking::Call::kWork) break;  // taken off the stack, and counted awake
    if (exiting_) return false;
    if (std::exchange(me.call, Parking::Call::kNone) == Parking::Call::kWatch) watching = true;
    if (!watching) {
      me.wake.wait(lock);
    } else if (me.wake.wait_for(lock, kWatchEvery) == std::cv_status::timeout &&
               me.call == Parking::Call::kNone && !exiting_) {
      WatchLocked(me);
      // Nothing out: the next job taken calls a watcher. A loop counts its job in before it
      // looks for a watcher (Seat::RunSome), and this looks at the count after it stops
      // watching: either this sees the job or the loop sees no watcher.
      if (me.call == Parking::Call::kNone && busy_.load() == 0) {
        SetWatcherLocked(nullptr);
        if (busy_.load() == 0) {
          watching = false;
          parked_.push_back(&me);
        } else {
          SetWatcherLocked(&me);
        }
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
  SetWatcherLocked(watcher);
  watcher->wake.notify_one();
}

void BlockingPool::WatchLocked(Parking& me) {
  // A loop in the same job as at the last look is stood in for.
  for (const auto& seat : seats_) {
    uint64_t word = seat->word_.load();
    if (Seat::StateOf(word) == Seat::kInJob && word == seat->seen_) {
      Parking* stand_in = UnparkLocked();
      if (stand_in == nullptr) break;
      if (seat->word_.compare_exchange_strong(word, word - Seat::kInJob + Seat::kStoodIn)) {
        ++seat->current_->lane_->running_;  // until it returns (StoodInJobReturned)
        stand_in->stand_in = seat.get();
      }
      if (stand_in != &me) stand_in->wake.notify_one();
    }
    seat->seen_ = word;
  }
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
    if (Seat* seat = std::exchange(me.stand_in, nullptr)) {
      if (watcher_ == nullptr && !parked_.empty()) CallWatcherLocked();
      lock.unlock();
      seat->StandIn();
      lock.lock();
      continue;
    }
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
    lane->pooled_.fetch_sub(1, std::memory_order_relaxed);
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
