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

// Runs work that may block (handlers that wait on a store, a lock or another process) so that it
// never holds up an event loop for long: on the loop's own thread while it is quick (Seat, at the
// end of this file), on the pool's threads when it waits. Owned by main (or a test) and passed to
// the servers, like IoRuntime; its threads start with it.
//
// Work comes in through lanes, one per connection. A lane has at most share() jobs running at
// once, and the lanes with a job waiting and room in their share take the free threads in turn, a
// job each: whatever one connection has queued, another's job waits at most for one job to end,
// or for the watcher (below) while the threads that are up block.
//
// A thread that finishes a job takes the next while any lane has one, and parks when none has.
// A submit wakes a parked thread when no thread is up, or when the jobs out outnumber the threads
// up several times over and a core may still be free (kBacklogPerThread): under load the threads
// already up take the jobs one after another, with no wake-up between them. Parked threads are
// woken last parked first, so the same few stay warm. A thread that is up may be blocked in its
// handler, though: one parked thread, the watcher, looks every kWatchEvery while jobs are out, and
// wakes a thread for each job that a lane waiting since its last look may start. So a job that
// waits behind handlers that block starts within two looks, and a job behind quick ones costs no
// wake-up.
//
// Pool threads run with the batch policy of the Linux scheduler: a woken pool thread does not
// preempt a loop, it takes a core when one is free or at the scheduler's next turn, keeping its
// fair share. On cores that the loops keep busy, each wake-up used to cost a preempted loop two
// context switches for a handful of jobs: bench/blocking.py on 2 cores went from 0.60 to 0.78 of
// the inline throughput with it.
//
// Submitting takes no lock: jobs go onto a lock-free stack, which the pool's threads sort into
// their lanes under the pool's lock, held for a few pointer moves. So a loop never waits for the
// pool's threads: with the lock taken to submit, the loop spent about 0.9 us of its CPU per job at
// 64 jobs in flight (waking threads that waited for the lock), with the stack 0.35 us
// (bench/blocking_hop_bench.cpp). Jobs and lanes are linked in place: nothing is allocated per
// job.
//
// How a connection uses it (the pump):
//   - Holds a Lane built with the pool and its loop's inbox (LoopInbox::Of(its executor)).
//   - Submits one Job per deferred request. The job's Run does the blocking work, on the loop's
//     thread (Seat) or a pool thread; its Deliver then runs on the connection's loop, with the
//     other completions of that loop's batch, and the job is destroyed right after, on the loop
//     thread too. ran() tells Deliver whether Run ran: a job is delivered unrun when its
//     Cancelled() said so as a thread took it (a reset stream, a client gone), when its lane was
//     closed or when the pool is stopping. Every job submitted is delivered exactly once, so a job
//     may hold its connection alive.
//   - Closes the lane when the connection closes: the queued jobs are delivered unrun and the
//     running ones come back when they return. The lane must outlive its jobs (a job that holds
//     the connection that holds the lane sees to that). Submit and Close reach the pool, so a
//     connection that outlives the pool (dropped with the loops) must call neither; destroying a
//     lane does not reach it.
class BlockingPool {
 public:
  class Lane;
  class Seat;

  class Job : public LoopInbox::Item {
   public:
    // On a pool thread, or on its loop's thread (Seat); what it throws is logged and dropped.
    virtual void Run() = 0;
    // Asked on the thread that takes the job, just before Run: true delivers it unrun. Its loop
    // may meanwhile set what it reads, which must therefore be safe across threads.
    virtual bool Cancelled() const { return false; }
    // On the lane's loop, after Run or instead of it (see ran()).
    void Deliver() override = 0;
    // Whether Run ran (and returned or threw); read in Deliver.
    bool ran() const { return ran_; }

   private:
    friend class BlockingPool;
    friend class Seat;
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

  // How long the watcher sleeps between looks: far beyond a hop, so that it seldom wakes (a
  // thousand times a second at most, and only while jobs are out), and well within the wait of a
  // handler on a store.
  static constexpr auto kWatchEvery = std::chrono::milliseconds(1);

  // Where a pool thread parks, and what whoever took it off the parked ones called it to do.
  struct Parking {
    enum class Call { kNone, kWork, kWatch };
    std::condition_variable wake;
    Call call = Call::kNone;   // guarded by the pool's lock
    Seat* stand_in = nullptr;  // with kWork: the loop to run while its thread is in a job
  };

  // Counts a job in, or false when the pool is stopping.
  bool Enter();
  // Puts a job counted in on the stack of submitted jobs, for its lane, and wakes a thread if none
  // is up.
  void Queue(Job* job);
  // A job counted in is done, run or not.
  void Left();
  // The seat of the loop behind `inbox`, made at its first lane; on that loop.
  Seat& SeatOf(LoopInbox& inbox);
  // Whether a thread watches, calling one if none does; see Seat::RunSome.
  bool Watched();
  // A job that a loop ran, and whose loop was stood in for meanwhile, has returned.
  void StoodInJobReturned(Lane& lane);
  // Sorts the submitted jobs into their lanes, oldest first.
  void CollectLocked();
  // Puts `lane` in the ready list if it has a job waiting and room in its share.
  void ReadyLocked(Lane& lane);
  // Calls the thread parked last (or else the watcher) to work and counts it up; the caller
  // notifies it. Null when no thread is parked.
  Parking* UnparkLocked();
  void SetWatcherLocked(Parking* watcher);
  // Parks the calling thread until it is called to work, watching meanwhile when jobs are out and
  // no other thread watches; false when the pool is exiting.
  bool Park(Parking& me, std::unique_lock<std::mutex>& lock);
  // Makes the thread parked longest the watcher.
  void CallWatcherLocked();
  // The watcher's look: a thread called to work for each job that the lanes waiting since the
  // last look may start, and one to stand in for each loop in the same job since the last look.
  void WatchLocked(Parking& me);
  void Work();
  static bool RunGuarded(Job& job);

  // Jobs out (queued or running) per thread up beyond which a submit wakes one more, while fewer
  // threads than cores are up: quick jobs then run side by side instead of queueing behind one
  // thread, whose turn on a busy core may be late (bench/blocking.py on 4 cores with 256 clients:
  // 0.69-0.75 of the inline throughput before, 0.81-0.91 after; p99 3.3-3.5 ms, then 1.2-1.7).
  static constexpr size_t kBacklogPerThread = 4;

  const unsigned share_;
  const unsigned cores_;

  std::atomic<Job*> submitted_{nullptr};  // newest first
  std::atomic<size_t> busy_{0};           // jobs submitted and not finished, on every lane
  std::atomic<unsigned> awake_{0};        // threads up: not parked, or called and not yet up
  std::atomic<bool> stopping_{false};
  std::atomic<bool> watching_{false};  // whether watcher_ is set

  std::mutex mutex_;
  std::condition_variable idle_;  // WaitIdle waits here
  ReadyList ready_;               // guarded by mutex_, as everything below but threads_
  std::vector<Parking*> parked_;  // the last parked on top; the watcher is not among them
  Parking* watcher_ = nullptr;    // the parked thread that watches, if any
  unsigned looks_ = 0;            // the watcher's looks so far
  bool exiting_ = false;
  std::vector<std::shared_ptr<Seat>> seats_;  // of every loop that took a lane
  std::vector<std::thread> threads_;
};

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
  friend class Seat;

  BlockingPool& pool_;
  LoopInbox& inbox_;
  Seat* const seat_;     // null on a loop that hosts no work
  bool closed_ = false;  // the owner's alone
  // Its jobs queued or running on the pool's threads: while there are, its next jobs join them,
  // so that a job run on the loop never takes the lane beyond its share. Raised by the owner.
  std::atomic<unsigned> pooled_{0};
  // Guarded by the pool's lock.
  Job* head_ = nullptr;  // the jobs waiting, oldest first
  Job* tail_ = nullptr;
  Lane* prev_ = nullptr;  // in the ready list
  Lane* next_ = nullptr;
  unsigned running_ = 0;
  unsigned ready_since_ = 0;  // the watcher's looks when the lane last joined the ready list
  bool ready_ = false;
};

// Where a loop runs jobs itself. A job submitted on a loop that hosts work (one that IoRuntime
// runs) waits in the loop's seat and runs there, once the handlers that were ready have run; its
// completion is then ready at once. A quick handler thus costs no other thread's wake-up nor a
// cache's worth of moves between cores: bench/blocking.py's may-wait handler went from 0.74-0.85
// to ~0.98 of the inline throughput on 4 cores.
//
// A job may block, though. While a loop is in a job, the pool's watcher looks at it; a loop found
// in the same job at two looks in a row is stood in for: a pool thread runs the loop's handlers
// until the job returns, and the jobs waiting in the seat go to the pool. So a job that blocks
// stalls its loop for one to two kWatchEvery, and no longer; while it runs on, it holds a place in
// its lane's share and one of the pool's threads (the one standing in, which does no job then).
// A job that was not quick (kQuick) sends the loop's next ones to the pool's threads for a while.
// The pool's threads also take the jobs of a lane that has jobs with them already (so that the
// lane keeps to its share), and every job while no thread watches (every thread is in a job).
class BlockingPool::Seat final : public LoopInbox::Hosted {
 public:
  Seat(BlockingPool& pool, LoopInbox& inbox) : pool_(pool), inbox_(inbox) {}

  // On the loop: queues the job here, or false when the pool's threads are to run it.
  bool Take(Job* job);
  bool RunSome() override;
  void Drop() override;

  // A job that takes longer than kQuick on the loop holds up the loop's other work for more than
  // a hop to the pool would cost (a few microseconds of CPU, tens of latency), and had better run
  // beside it: after one, the loop's jobs go to the pool's threads for kPooledFor, then it tries
  // again. So handlers that wait a little, too little to be stood in for, run side by side on the
  // pool's threads, and the loop runs one of them once a second. (1 ms handlers, 64 clients, 4
  // cores: with tries every 100 ms, they cost 13 % of the throughput; every second, nothing seen.)
  static constexpr auto kQuick = std::chrono::microseconds(50);
  static constexpr auto kPooledFor = std::chrono::seconds(1);

 private:
  friend class BlockingPool;

  // The low bits of word_; the rest count the jobs run here.
  enum : uint64_t { kFree = 0, kInJob = 1, kStoodIn = 2, kStateBits = 3 };
  static uint64_t StateOf(uint64_t word) { return word & kStateBits; }

  using Clock = std::chrono::steady_clock;
  enum class Ran { kQuickly, kSlowly, kNot };
  // Runs the job on the loop's thread, or does not when no thread could stand in (kNot).
  Ran RunHere(Job& job);
  // Sends the jobs waiting here to the pool's threads.
  void Hand();
  // On a pool thread called to stand in: runs the loop's handlers until the job returns.
  void StandIn();
  // On the loop's thread, back from a job during which it was stood in for.
  void TakeBack(Job& job);

  BlockingPool& pool_;
  LoopInbox& inbox_;
  // Whoever runs the loop's handlers: its thread, or the thread standing in.
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  uint64_t runs_ = 0;
  Clock::time_point pooled_until_{};  // after a slow job: until then, jobs go to the pool
  // Set by the loop, stood in by the watcher.
  std::atomic<uint64_t> word_{kFree};
  Job* current_ = nullptr;         // the job in word_, read by the watcher that stands in
  std::atomic<bool> left_{false};  // the stand-in has let go of the loop
  uint64_t seen_ = kFree;          // word_ at the watcher's last look; guarded by the pool's lock
};

}  // namespace tandor::http
