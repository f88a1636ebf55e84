#include <boost/asio/post.hpp>
#include <utility>

#include "http/runtime/blocking_pool.h"
#include "http/runtime/io_runtime.h"

namespace tandor::http {

bool BlockingPool::Seat::Take(Job* job) {
  // Its own thread is in a job that may block: the pool's threads run the rest meanwhile.
  if (StateOf(word_.load(std::memory_order_relaxed)) == kStoodIn) return false;
  if (job->lane_->pooled_.load(std::memory_order_relaxed) != 0) return false;
  if (pooled_until_ != Clock::time_point()) {
    if (Clock::now() < pooled_until_) return false;
    pooled_until_ = Clock::time_point();
  }
  job->next_ = nullptr;
  (head_ != nullptr ? tail_->next_ : head_) = job;
  tail_ = job;
  return true;
}

bool BlockingPool::Seat::RunSome() {
  if (head_ == nullptr) return false;
  while (head_ != nullptr) {
    Job* job = std::exchange(head_, head_->next_);
    if (head_ == nullptr) tail_ = nullptr;
    const Ran ran = job->lane_->closed_ ? Ran::kQuickly : RunHere(*job);
    if (ran == Ran::kNot) {
      // No thread could stand in, should the job block: it and those after it wait for the
      // pool's threads.
      job->next_ = head_;
      head_ = job;
      if (tail_ == nullptr) tail_ = job;
      Hand();
      break;
    }
    pool_.Left();
    inbox_.Push(LoopInbox::ItemPtr(job));
    if (ran == Ran::kSlowly) {
      Hand();
      break;
    }
  }
  return true;
}

BlockingPool::Seat::Ran BlockingPool::Seat::RunHere(Job& job) {
  current_ = &job;
  // From here until it is free again, the loop's state is the stand-in's, if one comes.
  word_.store(++runs_ << 2 | kInJob);
  // Counted in before this looks (BlockingPool::Park).
  const bool watched = pool_.Watched();
  const Clock::time_point start = Clock::now();
  if (watched) job.ran_ = RunGuarded(job);
  if (StateOf(word_.exchange(runs_ << 2 | kFree)) == kStoodIn) TakeBack(job);
  if (!watched) return Ran::kNot;
  const Clock::time_point end = Clock::now();
  if (end - start <= kQuick) return Ran::kQuickly;
  pooled_until_ = end + kPooledFor;
  return Ran::kSlowly;
}

void BlockingPool::Seat::Hand() {
  while (head_ != nullptr) {
    Job* job = std::exchange(head_, head_->next_);
    if (job->lane_->closed_) {
      pool_.Left();
      inbox_.Push(LoopInbox::ItemPtr(job));
    } else {
      pool_.Queue(job);
    }
  }
  tail_ = nullptr;
}

void BlockingPool::Seat::Drop() {
  while (head_ != nullptr) {
    LoopInbox::ItemPtr job(std::exchange(head_, head_->next_));
    pool_.Left();
  }
  tail_ = nullptr;
}

void BlockingPool::Seat::StandIn() {
  boost::asio::io_context& loop = inbox_.context();
  if (StateOf(word_.load()) == kStoodIn) {
    Hand();
    RunTurns([&] {
      if (StateOf(word_.load()) != kStoodIn || loop.stopped()) return false;
      loop.run_one();
      return true;
    });
  }
  left_.store(true);
  left_.notify_one();
}

void BlockingPool::Seat::TakeBack(Job& job) {
  // The stand-in may be waiting for events: a handler wakes it, and it lets go.
  boost::asio::post(inbox_.context(), [] {});
  left_.wait(false);
  left_.store(false);
  pool_.StoodInJobReturned(*job.lane_);
}

}  // namespace tandor::http
