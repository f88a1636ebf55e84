#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "http/api/deadline.h"
#include "http/api/result.h"

namespace tandor::http {

// Threads for work that may block (handlers that wait on a store, a lock or another process), so
// that it never stalls an event loop. Fixed in size and bounded: it takes as many jobs as it has
// threads plus its queue, and a job beyond that stays with its submitter, who stops reading
// requests until WhenRoom calls back. Owned by main (or a test) and passed to the servers, like
// IoRuntime; its threads start with it.
//
// Submitting and running jobs take no lock (a ring of atomic slots, a semaphore and one counter);
// only waiting for room, while the pool is full, and waiting for it to go idle do.
class BlockingPool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    // On a pool thread; what it throws is logged and dropped.
    virtual void Run() = 0;
  };
  using JobPtr = std::unique_ptr<Job>;

  // Blocking work waits rather than computes, so the size is not tied to the cores: 64 handlers
  // that wait 200 ms each answer 320 requests a second, and idle threads cost only their stacks.
  static constexpr unsigned kDefaultThreads = 64;
  static constexpr size_t kDefaultQueue = 256;

  explicit BlockingPool(unsigned threads = kDefaultThreads, size_t queue = kDefaultQueue);
  // Stop without a deadline: after a Stop that failed the process must end instead.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // Queues the job and returns true; false when the pool is full or stopping, leaving the job in
  // `job`. Never blocks; from any thread.
  bool TrySubmit(JobPtr& job);
  // Calls `wake` once, on a pool thread or this one, when room may have come up since: the caller
  // then tries again. `wake` must not block (it posts to the caller's loop). A caller woken that
  // no longer needs the room passes it on with PassRoom. Dropped once the pool stops.
  void WhenRoom(std::function<void()> wake);
  void PassRoom();

  // Waits until no job is queued or running, or until `deadline` (the deadline error).
  Result<void> WaitIdle(Deadline deadline);
  // Takes no more jobs, waits until `deadline` for those taken to finish, then ends and joins
  // every thread. A job still running at the deadline keeps its thread, which cannot be joined:
  // the result is then the deadline error, and the process must end without destroying the pool.
  Result<void> Stop(Deadline deadline);

 private:
  struct Slot {
    std::atomic<size_t> sequence;
    Job* job = nullptr;
  };

  void Work();
  void Push(Job* job);
  Job* Pop();
  // A job has left (finished, or was refused).
  void Left();
  void WakeOne();

  const size_t limit_;  // threads plus queue
  // A bounded queue of many producers and many consumers, each slot's sequence telling whose
  // turn it is; it holds at least limit_ slots, so a job admitted always finds one.
  std::unique_ptr<Slot[]> ring_;
  size_t mask_ = 0;
  std::atomic<size_t> push_at_{0};
  std::atomic<size_t> pop_at_{0};
  std::counting_semaphore<> available_{0};
  std::atomic<size_t> busy_{0};  // jobs admitted and not yet finished
  std::atomic<bool> stopping_{false};
  std::atomic<bool> exiting_{false};

  std::mutex mutex_;
  std::deque<std::function<void()>> waiters_;  // guarded by mutex_
  std::atomic<size_t> waiting_{0};             // waiters_.size(), read without the lock
  std::atomic<size_t> watching_{0};            // callers of WaitIdle
  std::condition_variable idle_;
  std::vector<std::thread> threads_;
};

}  // namespace tandor::http
