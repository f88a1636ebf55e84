#include "http/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/runtime/io_loops.h"
#include "log/log.h"
#include "test_loop.h"

namespace tandor::http {
namespace {

using std::chrono::milliseconds;

// What a loop had delivered: each job's tag, by whether it ran, and whether every delivery came
// on the loop's thread.
class Deliveries {
 public:
  explicit Deliveries(const testing::RunningLoop& loop) : loop_(loop.id()) {}

  void Add(int tag, bool ran) {
    {
      std::lock_guard lock(mutex_);
      (ran ? ran_ : unrun_).push_back(tag);
      on_loop_ = on_loop_ && std::this_thread::get_id() == loop_;
    }
    tally_.Add();
  }
  // Waits until `count` jobs have been delivered.
  bool WaitFor(int count) { return tally_.WaitFor(count); }

  std::vector<int> ran() { return Sorted(ran_); }
  std::vector<int> unrun() { return Sorted(unrun_); }
  bool on_loop() {
    std::lock_guard lock(mutex_);
    return on_loop_;
  }

 private:
  std::vector<int> Sorted(const std::vector<int>& tags) {
    std::lock_guard lock(mutex_);
    std::vector<int> sorted = tags;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  const std::thread::id loop_;
  testing::Tally tally_;
  std::mutex mutex_;
  std::vector<int> ran_;
  std::vector<int> unrun_;
  bool on_loop_ = true;
};

class LaneJob final : public BlockingPool::Job {
 public:
  LaneJob(Deliveries& deliveries, int tag, std::function<void()> run,
          const std::atomic<bool>* cancelled)
      : deliveries_(deliveries), tag_(tag), run_(std::move(run)), cancelled_(cancelled) {}
  void Run() override { run_(); }
  bool Cancelled() const override { return cancelled_ != nullptr && cancelled_->load(); }
  void Deliver() override { deliveries_.Add(tag_, ran()); }

 private:
  Deliveries& deliveries_;
  const int tag_;
  std::function<void()> run_;
  const std::atomic<bool>* cancelled_;
};

void Submit(
    BlockingPool::Lane& lane, Deliveries& deliveries, int tag, std::function<void()> run = [] {},
    const std::atomic<bool>* cancelled = nullptr) {
  lane.Submit(std::make_unique<LaneJob>(deliveries, tag, std::move(run), cancelled));
}

// Holds the jobs that pass it until it opens, counting those that came.
class Gate {
 public:
  void Pass() {
    arrived_.Add();
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool WaitArrived(int count) { return arrived_.WaitFor(count); }

 private:
  testing::Tally arrived_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

std::vector<int> Tags(int from, int to) {
  std::vector<int> tags;
  for (int tag = from; tag < to; ++tag) tags.push_back(tag);
  return tags;
}

TEST(BlockingPoolLane, NoLaneRunsMoreThanItsShare) {
  struct Case {
    unsigned threads;
    unsigned share;
    int jobs_per_lane;
    int lanes;
  };
  const Case cases[] = {
      {64, 8, 20, 3},  // the default size: an eighth each
      {24, 3, 10, 2},  // an eighth of 24
      {16, 2, 5, 4},   // at least two
      {4, 2, 6, 3},    // more share than threads: the threads bound it
      {8, 2, 1, 3},    // fewer jobs than the share
      {8, 2, 2, 4},    // the shares fill every thread at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.lanes << " lanes of "
                                      << c.jobs_per_lane << " jobs");
    testing::RunningLoop loop;
    Deliveries seen(loop);
    BlockingPool pool(c.threads);
    EXPECT_EQ(pool.share(), c.share);
    struct Running {
      std::atomic<int> now{0};
      std::atomic<int> most{0};
    };
    std::vector<Running> running(c.lanes);
    Gate gate;
    std::vector<std::unique_ptr<BlockingPool::Lane>> lanes;
    for (int l = 0; l < c.lanes; ++l) {
      lanes.push_back(std::make_unique<BlockingPool::Lane>(pool, LoopInbox::Of(loop.io())));
      for (int j = 0; j < c.jobs_per_lane; ++j) {
        Submit(*lanes.back(), seen, l, [&, l] {
          int now = ++running[l].now;
          int most = running[l].most.load();
          while (now > most && !running[l].most.compare_exchange_weak(most, now)) {
          }
          gate.Pass();
          --running[l].now;
        });
      }
    }
    const int share = std::min(static_cast<int>(c.share), c.jobs_per_lane);
    const int at_once = std::min(static_cast<int>(c.threads), c.lanes * share);
    EXPECT_TRUE(gate.WaitArrived(at_once)) << "the threads and shares are used";
    gate.Open();
    ASSERT_TRUE(seen.WaitFor(c.lanes * c.jobs_per_lane));
    for (int l = 0; l < c.lanes; ++l) {
      EXPECT_LE(running[l].most, static_cast<int>(c.share)) << "lane " << l;
      if (c.threads >= c.lanes * c.share) {
        EXPECT_EQ(running[l].most, share) << "lane " << l;
      }
    }
    EXPECT_TRUE(seen.on_loop());
  }
}

TEST(BlockingPoolLane, ALaneWaitsAtMostOneJobBehindAnotherLanesBacklog) {
  struct Case {
    unsigned threads;
    int ends_before;  // jobs of the first lane that must end before the second's runs
  };
  // With two threads the first lane's share takes both; with sixteen it leaves the rest free.
  for (const Case c : {Case{2, 1}, Case{16, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads");
    testing::RunningLoop loop;
    Deliveries seen(loop);
    BlockingPool pool(c.threads);
    BlockingPool::Lane busy(pool, LoopInbox::Of(loop.io()));
    BlockingPool::Lane other(pool, LoopInbox::Of(loop.io()));
    constexpr int kBacklog = 100;
    std::counting_semaphore<kBacklog> end_one(0);
    std::atomic<int> started{0};
    testing::Tally busy_started;
    for (int i = 0; i < kBacklog; ++i) {
      Submit(busy, seen, i, [&] {
        ++started;
        busy_started.Add();
        end_one.acquire();
      });
    }
    ASSERT_TRUE(busy_started.WaitFor(2));
    std::atomic<int> started_before_other{-1};
    testing::Tally other_ran;
    Submit(other, seen, kBacklog, [&] {
      started_before_other = started.load();
      other_ran.Add();
    });
    end_one.release(c.ends_before);
    EXPECT_TRUE(other_ran.WaitFor(1));
    EXPECT_EQ(started_before_other, 2) << "no further job of the busy lane went first";
    end_one.release(kBacklog - c.ends_before);
    ASSERT_TRUE(seen.WaitFor(kBacklog + 1));
    EXPECT_EQ(seen.ran(), Tags(0, kBacklog + 1));
  }
}

TEST(BlockingPoolLane, CancelledJobsAreDeliveredWithoutRunning) {
  testing::RunningLoop loop;
  Deliveries seen(loop);
  BlockingPool pool(1);
  BlockingPool::Lane lane(pool, LoopInbox::Of(loop.io()));
  Gate gate;
  std::atomic<bool> cancelled_now{false};
  std::atomic<bool> cancelled_early{true};
  std::atomic<int> runs{0};
  Submit(
      lane, seen, 0,
      [&] {
        gate.Pass();
        cancelled_now = true;  // the job that runs is cancelled meanwhile: it still ends as it ran
      },
      &cancelled_now);
  ASSERT_TRUE(gate.WaitArrived(1));
  Submit(lane, seen, 1, [&] { ++runs; });  // queued, not cancelled
  Submit(
      lane, seen, 2, [&] { ++runs; }, &cancelled_now);  // cancelled while queued
  Submit(
      lane, seen, 3, [&] { ++runs; }, &cancelled_early);  // cancelled before it came
  gate.Open();
  ASSERT_TRUE(seen.WaitFor(4));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen.ran(), (std::vector<int>{0, 1}));
  EXPECT_EQ(seen.unrun(), (std::vector<int>{2, 3}));
  EXPECT_TRUE(seen.on_loop());
}

TEST(BlockingPoolLane, ClosingALaneDeliversItsQueueUnrunAndLeavesTheOthersServed) {
  testing::RunningLoop loop;
  Deliveries seen(loop);
  BlockingPool pool(2);
  LoopInbox& inbox = LoopInbox::Of(loop.io());
  BlockingPool::Lane holder(pool, inbox);
  BlockingPool::Lane other(pool, inbox);
  Gate gate;
  Submit(holder, seen, 0, [&] { gate.Pass(); });
  Submit(holder, seen, 1, [&] { gate.Pass(); });
  ASSERT_TRUE(gate.WaitArrived(2));  // both threads held: what comes next waits
  std::atomic<int> runs{0};
  {
    BlockingPool::Lane closed(pool, inbox);
    for (int tag = 10; tag < 15; ++tag) Submit(closed, seen, tag, [&] { ++runs; });
    Submit(other, seen, 20, [&] { ++runs; });
    Submit(holder, seen, 2, [&] { ++runs; });
    closed.Close();  // while it waits first in turn; destroyed before a thread comes free
    ASSERT_TRUE(seen.WaitFor(5));
    EXPECT_EQ(seen.unrun(), Tags(10, 15));
    Submit(closed, seen, 15, [&] { ++runs; });
    ASSERT_TRUE(seen.WaitFor(6));
    EXPECT_EQ(seen.unrun(), Tags(10, 16)) << "a closed lane takes nothing more";
  }
  gate.Open();
  ASSERT_TRUE(seen.WaitFor(10));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(seen.ran(), (std::vector<int>{0, 1, 2, 20}));
}

TEST(BlockingPoolLane, AJobThatThrowsIsLoggedAndItsThreadServesOn) {
  struct Case {
    void (*run)();
    const char* logged;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("store gone"); }, "http: blocking pool: store gone\n"},
      {[] { throw 7; }, "http: blocking pool: unknown exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    testing::RunningLoop loop;
    Deliveries seen(loop);
    BlockingPool pool(1);  // the next job needs the thread the throw left
    BlockingPool::Lane lane(pool, LoopInbox::Of(loop.io()));
    ::testing::internal::CaptureStderr();
    Submit(lane, seen, 0, c.run);
    Submit(lane, seen, 1);
    const bool delivered = seen.WaitFor(2);
    log::Flush();  // the log's own thread writes the lines
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(delivered);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(seen.ran(), (std::vector<int>{0, 1})) << "a job that threw ended as one that ran";
  }
}

TEST(BlockingPoolLane, StopRunsWhatWasQueuedAndDeliversLaterJobsUnrun) {
  testing::RunningLoop loop;
  Deliveries seen(loop);
  BlockingPool pool(1);
  BlockingPool::Lane lane(pool, LoopInbox::Of(loop.io()));
  Gate gate;
  Submit(lane, seen, 0, [&] { gate.Pass(); });
  ASSERT_TRUE(gate.WaitArrived(1));
  Submit(lane, seen, 1);
  Result<void> idle = pool.WaitIdle(DeadlineAfter(milliseconds(20)));
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().code, ErrorCode::kDeadlineExceeded);
  Result<void> stopped = pool.Stop(DeadlineAfter(milliseconds(20)));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ErrorCode::kDeadlineExceeded);
  Submit(lane, seen, 2);
  ASSERT_TRUE(seen.WaitFor(1));
  EXPECT_EQ(seen.unrun(), std::vector<int>{2}) << "a stopping pool runs no new job";
  gate.Open();
  EXPECT_TRUE(pool.WaitIdle(DeadlineAfter(std::chrono::seconds(10))));
  EXPECT_TRUE(pool.Stop(kNoDeadline));  // every thread ends and is joined
  ASSERT_TRUE(seen.WaitFor(3));
  EXPECT_EQ(seen.ran(), (std::vector<int>{0, 1})) << "the jobs taken before the stop ran";
}

// What a job does, on whichever thread runs it, and where it went.
class SeatJob final : public BlockingPool::Job {
 public:
  SeatJob(std::function<void()> run, testing::Tally& delivered)
      : run_(std::move(run)), delivered_(delivered) {}
  void Run() override { run_(); }
  void Deliver() override { delivered_.Add(); }

 private:
  std::function<void()> run_;
  testing::Tally& delivered_;
};

// Runs `work` on `loop` and returns the thread it ran on; a default id when it did not run
// within ten seconds.
std::thread::id RunOn(const boost::asio::any_io_executor& loop, std::function<void()> work) {
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> where = ran->get_future();
  boost::asio::post(loop, [ran, work = std::move(work)] {
    work();
    ran->set_value(std::this_thread::get_id());
  });
  if (where.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {};
  return where.get();
}

// With one thread, that thread is the watcher, and it stands in itself: the job submitted
// meanwhile then waits for it.
class BlockingPoolSeat : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, BlockingPoolSeat, ::testing::Values(4u, 1u));

TEST_P(BlockingPoolSeat, ALoopRunsQuickJobsItselfAndIsStoodInForWhileOneBlocks) {
  const bool spare_thread = GetParam() > 1;
  BlockingPool pool(GetParam());
  // What the jobs use outlives the loop; should the test fail early, the gate opens first.
  Gate gate;
  testing::Tally delivered;
  std::atomic<std::thread::id> quick, blocking, after;
  std::atomic<bool> opened{false}, after_opened{false};
  std::unique_ptr<BlockingPool::Lane> lane;
  IoRuntime runtime(1);
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  } open_at_end{gate};
  const boost::asio::any_io_executor loop = runtime.loops().NextConnectionExecutor();
  const std::thread::id loop_thread = RunOn(loop, [] {});
  ASSERT_NE(loop_thread, std::thread::id());
  auto submit = [&](std::function<void()> run) {
    return RunOn(loop, [&, run = std::move(run)] {
      lane->Submit(std::make_unique<SeatJob>(std::move(run), delivered));
    });
  };
  RunOn(loop, [&] { lane = std::make_unique<BlockingPool::Lane>(pool, LoopInbox::Of(loop)); });
  // Whether a quick job runs on the loop's thread. A loaded machine may stop the thread in the
  // middle of one, which then counts as slow: a few tries, kPooledFor apart.
  int jobs = 0;
  auto quick_runs_on_loop = [&] {
    for (int tries = 0; tries < 5; ++tries) {
      submit([&] { quick = std::this_thread::get_id(); });
      if (!delivered.WaitFor(++jobs)) return false;
      if (quick.load() == loop_thread) return true;
      std::this_thread::sleep_for(BlockingPool::Seat::kPooledFor);
    }
    return false;
  };

  ASSERT_TRUE(quick_runs_on_loop()) << "a job on an idle loop runs there";

  submit([&] {
    blocking = std::this_thread::get_id();
    gate.Pass();
  });
  ASSERT_TRUE(gate.WaitArrived(1));
  EXPECT_EQ(blocking.load(), loop_thread);
  // While its thread is held, the loop goes on elsewhere, and so does a job submitted meanwhile.
  const std::thread::id stand_in = submit([&] {
    after = std::this_thread::get_id();
    after_opened = opened.load();
  });
  EXPECT_NE(stand_in, std::thread::id()) << "the loop was not stood in for";
  EXPECT_NE(stand_in, loop_thread);
  if (spare_thread) {
    EXPECT_TRUE(delivered.WaitFor(jobs + 1))
        << "a job submitted meanwhile waited for the blocked one";
  }

  opened = true;
  gate.Open();
  jobs += 2;
  ASSERT_TRUE(delivered.WaitFor(jobs));
  EXPECT_NE(after.load(), loop_thread);
  EXPECT_EQ(after_opened.load(), !spare_thread);

  // The job that blocked was slow: the next go to the pool's threads for a while, then the loop
  // takes them again.
  submit([&] { quick = std::this_thread::get_id(); });
  ASSERT_TRUE(delivered.WaitFor(++jobs));
  EXPECT_NE(quick.load(), loop_thread);
  std::this_thread::sleep_for(BlockingPool::Seat::kPooledFor);
  EXPECT_TRUE(quick_runs_on_loop());
  EXPECT_EQ(RunOn(loop, [&] { lane.reset(); }), loop_thread) << "the loop's thread took it back";
}

}  // namespace
}  // namespace tandor::http
