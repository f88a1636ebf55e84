#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/api/deadline.h"
#include "http/api/result.h"
#include "http/runtime/loop_inbox.h"

namespace tandor::http {

// Threads for work that may block (handlers that wait on a store, a lock or another process), so
// that it never stalls an event loop. Owned by main (or a test) and passed to the servers, like
// IoRuntime; its threads start with it.
//
// Work comes in through lanes, one per connection. A lane has at most share() jobs running at
// once, and the lanes with a job waiting and room in their share take the free threads in turn, a
// job each: whatever one connection has queued, another's job waits at most for one job to end.
//
// A thread that finishes a job takes the next while any lane has one. One with none looks a
// little longer (a single thread at a time), then sleeps. A submit wakes a thread only when one
// sleeps and none is looking or being woken; a woken or looking thread that finds work, with more
// waiting, wakes the next. Submitting takes no lock: jobs go onto a lock-free stack, which the
// pool's threads sort into their lanes under the pool's lock, held for a few pointer moves. So a
// loop never waits for the pool's threads: with the lock taken to submit, the loop spent about
// 0.9 us of its CPU per job at 64 jobs in flight (waking threads that waited for the lock), with
// the stack 0.35 us (bench/blocking_hop_bench.cpp). Jobs and lanes are linked in place: nothing is
// allocated per job.
//
// How a connection uses it (the pump):
//   - Holds a Lane built with the pool and its loop's inbox (LoopInbox::Of(its executor)).
//   - Submits one Job per deferred request. The job's Run does the blocking work on a pool thread;
//     its Deliver then runs on the connection's loop, with the other completions of that loop's
//     batch, and the job is destroyed right after, on the loop thread too. ran() tells Deliver
//     whether Run ran: a job is delivered unrun when its Cancelled() said so as a thread took it
//     (a reset stream, a client gone), when its lane was closed or when the pool is stopping.
//     Every job submitted is delivered exactly once, so a job may hold its connection alive.
//   - Closes the lane when the connection closes: the queued jobs are delivered unrun and the
//     running ones come back when they return. The lane must outlive its jobs (a job that holds
//     the connection that holds the lane sees to that). Submit and Close reach the pool, so a
//     connection that outlives the pool (dropped with the loops) must call neither; destroying a
//     lane does not reach it.
class BlockingPool {
 public:
  class Lane;

  class Job : public LoopInbox::Item {
   public:
    // On a pool thread; what it throws is logged and dropped.
    virtual void Run() = 0;
    // Asked on the pool thread that takes the job, just before Run: true delivers it unrun. Its
    // loop may meanwhile set what it reads, which must therefore be safe across threads.
    virtual bool Cancelled() const { return false; }
    // On the lane's loop, after Run or instead of it (see ran()).
    void Deliver() override = 0;
    // Whether Run ran (and returned or threw); read in Deliver.
    bool ran() const { return ran_; }

   private:
    friend class BlockingPool;
    Lane* lane_ = nullptr;
    Job* next_ = nullptr;
    bool ran_ = false;
  };
  using JobPtr = std::unique_ptr<Job>;

  // Blocking work waits rather than computes, so the size is not tied to the cores: 64 handlers
  // that wait 200 ms each answer 320 requests a second, and idle threads cost only their stacks.
  static constexpr unsigned kDefaultThreads = 64;

  // The pool does not bound the jobs waiting: each lane's owner does (a connection, by its stream
  // limit).
  explicit BlockingPool(unsigned threads = kDefaultThreads);
  // Stop without a deadline: after a Stop that failed the process must end instead.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
  // The jobs of one lane that run at once: an eighth of the threads, so that one client cannot
  // hold more than an eighth of the pool however many requests it sends; at least two, so that a
  // connection still overlaps one slow call with the next.
  unsigned share() const { return share_; }

  // Waits until no job is queued or running, or until `deadline` (the deadline error).
  Result<void> WaitIdle(Deadline deadline);
  // Takes no more jobs, waits until `deadline` for those taken to finish, then ends and joins
  // every thread. A job still running at the deadline keeps its thread, which cannot be joined:
  // the result is then the deadline error, and the process must end without destroying the pool.
  Result<void> Stop(Deadline deadline);

 private:
  // The ready lanes: those with a job waiting and room in their share, in the order they take
  // the next free thread.
  struct ReadyList {
    Lane* head = nullptr;
    Lane* tail = nullptr;
    void PushBack(Lane& lane);
    Lane& PopFront();
    void Remove(Lane& lane);
  };

  // At most one thread looks for work before it sleeps, for this long: about a round trip
  // through a loop, so that a connection sending its next request right away finds it awake.
  static constexpr unsigned kLookers = 1;
  static constexpr auto kLookFor = std::chrono::microseconds(20);

  // Puts `job` on the stack of submitted jobs and wakes a thread if none is up to take it; false,
  // leaving the job with the caller, when the pool is stopping.
  bool Push(Lane& lane, Job* job);
  // Sorts the submitted jobs into their lanes, oldest first.
  void CollectLocked();
  bool WorkWaitingLocked() const;
  // Puts `lane` in the ready list if it has a job waiting and room in its share.
  void ReadyLocked(Lane& lane);
  // Claims the wake-up of a sleeping thread, counting it as looking, when one sleeps and none
  // looks for work yet; the caller then grants it under the lock (wakeups_) and notifies.
  bool ClaimWake();
  void Wake();
  // Watches for submitted work without the lock, for kLookFor at most.
  void Look();
  // A submitted job left without running (the pool is stopping).
  void Left();
  void Work();

  const unsigned share_;

  std::atomic<Job*> submitted_{nullptr};  // newest first
  std::atomic<size_t> busy_{0};           // jobs submitted and not finished, on every lane
  std::atomic<unsigned> sleeping_{0};
  std::atomic<unsigned> looking_{0};  // threads looking for work, or woken to look
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable work_;  // sleeping threads wait here
  std::condition_variable idle_;  // WaitIdle waits here
  ReadyList ready_;               // guarded by mutex_, as everything below but threads_
  unsigned wakeups_ = 0;          // granted and not yet taken by a sleeping thread
  bool exiting_ = false;
  std::vector<std::thread> threads_;
};

// One connection's way into the pool (see BlockingPool). Used from its owner's thread (the pump's
// loop).
class BlockingPool::Lane {
 public:
  Lane(BlockingPool& pool, LoopInbox& inbox);
  // The owner's jobs are all back by now (they hold the owner).
  ~Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Queues the job behind the lane's others. It never fails: a job the pool cannot run (it is
  // stopping, or the lane is closed) is delivered unrun.
  void Submit(JobPtr job);
  // Delivers the queued jobs unrun; a running job holds its place in the share until it returns.
  // Later submits are delivered unrun.
  void Close();

 private:
  friend class BlockingPool;

  BlockingPool& pool_;
  LoopInbox& inbox_;
  bool closed_ = false;  // the owner's alone
  // Guarded by the pool's lock.
  Job* head_ = nullptr;  // the jobs waiting, oldest first
  Job* tail_ = nullptr;
  Lane* prev_ = nullptr;  // in the ready list
  Lane* next_ = nullptr;
  unsigned running_ = 0;
  bool ready_ = false;
};

}  // namespace tandor::http
