/*
 * Checks how the pool admits, queues, runs and stops jobs, using semaphores and latches rather
 * than sleeps to fix the order of events. Most tests first block the threads through Occupy and
 * wait on the latch, so the pool's state is known before the step under test. The semaphores and
 * latches are declared after the pool and so destroyed before it, which is why a test has to see
 * its jobs finish before it returns.
 */
#include "http/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <semaphore>
#include <stdexcept>

namespace tandor::http {
namespace {

using std::chrono::milliseconds;

class Job final : public BlockingPool::Job {
 public:
  explicit Job(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

BlockingPool::JobPtr MakeJob(std::function<void()> fn) {
  return std::make_unique<Job>(std::move(fn));
}

// Fills the pool with jobs that wait for `release`; returns once all of its threads run one.
void Occupy(BlockingPool& pool, size_t jobs, std::binary_semaphore& release, std::latch& started) {
  for (size_t i = 0; i < jobs; ++i) {
    // Each job hands the permit on after taking it, so one release by the test frees them all in a
    // chain and the count never exceeds one. Submitting does not wait for a job to start, so
    // callers wait on `started` themselves.
    BlockingPool::JobPtr job = MakeJob([&] {
      started.count_down();
      release.acquire();
      release.release();
    });
    ASSERT_TRUE(pool.TrySubmit(job));
  }
}

TEST(BlockingPool, RunsAsManyJobsAtOnceAsItHasThreads) {
  BlockingPool pool(8, 4);
  std::binary_semaphore release(0);
  std::latch started(8);
  Occupy(pool, 8, release, started);
  started.wait();  // eight jobs block at the same time: none waits for another
  release.release();
  EXPECT_TRUE(pool.WaitIdle(kNoDeadline));
}

TEST(BlockingPool, RefusesBeyondItsQueueAndWakesAWaiterWhenRoomComes) {
  BlockingPool pool(2, 3);
  std::binary_semaphore release(0);
  std::latch started(2);
  Occupy(pool, 2, release, started);
  started.wait();
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    BlockingPool::JobPtr queued = MakeJob([&] { ++ran; });
    ASSERT_TRUE(pool.TrySubmit(queued)) << i;
  }
  // Two running and three queued jobs fill the pool, so this sixth one is refused.
  BlockingPool::JobPtr extra = MakeJob([&] { ++ran; });
  ASSERT_FALSE(pool.TrySubmit(extra));
  ASSERT_NE(extra, nullptr) << "a refused job stays with its submitter";

  std::binary_semaphore woken(0);
  pool.WhenRoom([&] { woken.release(); });
  EXPECT_FALSE(woken.try_acquire_for(milliseconds(50))) << "woken while the pool was full";
  release.release();
  woken.acquire();
  EXPECT_TRUE(pool.TrySubmit(extra));
  EXPECT_TRUE(pool.WaitIdle(kNoDeadline));
  // The three queued jobs and the resubmitted one ran, each once.
  EXPECT_EQ(ran, 4);
}

TEST(BlockingPool, AWaiterRegisteredAfterTheRoomCameIsWokenAtOnce) {
  BlockingPool pool(1, 0);
  std::binary_semaphore woken(0);
  pool.WhenRoom([&] { woken.release(); });
  // try_acquire does not wait, so the callback has to have run by now.
  EXPECT_TRUE(woken.try_acquire());  // nothing runs: the room is there already
}

TEST(BlockingPool, AWokenWaiterThatPassesTheRoomOnWakesTheNext) {
  BlockingPool pool(1, 0);
  std::binary_semaphore release(0);
  std::latch started(1);
  Occupy(pool, 1, release, started);
  started.wait();
  std::binary_semaphore second(0);
  // Only one job ends, so there is one wake-up to share: if the first waiter kept it,
  // second.acquire() would block forever.
  pool.WhenRoom([&] { pool.PassRoom(); });  // a connection that closed meanwhile
  pool.WhenRoom([&] { second.release(); });
  release.release();
  second.acquire();
  EXPECT_TRUE(pool.WaitIdle(kNoDeadline));
}

TEST(BlockingPool, AJobThatThrowsLeavesItsThreadServing) {
  BlockingPool pool(1, 1);
  BlockingPool::JobPtr thrower = MakeJob([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(pool.TrySubmit(thrower));
  std::atomic<bool> ran{false};
  // With a single thread, this job can run only if that thread survived the exception.
  BlockingPool::JobPtr next = MakeJob([&] { ran = true; });
  ASSERT_TRUE(pool.TrySubmit(next));
  EXPECT_TRUE(pool.WaitIdle(kNoDeadline));
  EXPECT_TRUE(ran);
}

TEST(BlockingPool, StopWaitsForRunningJobsUntilItsDeadline) {
  BlockingPool pool(2, 2);
  std::binary_semaphore release(0);
  std::latch started(1);
  Occupy(pool, 1, release, started);
  started.wait();
  // The job still holds its thread, so this first Stop has to run into its deadline.
  Result<void> stopped = pool.Stop(DeadlineAfter(milliseconds(20)));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, ErrorCode::kDeadlineExceeded);
  BlockingPool::JobPtr late = MakeJob([] {});
  EXPECT_FALSE(pool.TrySubmit(late)) << "a stopping pool takes no more jobs";
  release.release();
  EXPECT_TRUE(pool.Stop(kNoDeadline));  // the job returned: every thread ends and is joined
}

}  // namespace
}  // namespace tandor::http
