// The hop of a handler that may wait: submitted on an event loop, run on the blocking pool, its
// end handed back to the loop through a lane, whose jobs come back through the loop's inbox in
// batches. The figures of the pool before lanes, which posted to the loop once per job, are in
// the message of commit 37d2164. The jobs do nothing, so the time per job is the hop's alone.
// `inflight` jobs are out at once: each one that comes back sends the next. Reported per job: the
// wall time, the loop thread's CPU time (what the hop takes from the loop, which also serves the
// connections), the whole process's CPU time and the allocations (the job itself is one). Run it
// pinned to a few cores (taskset) to see the hop as a server on those cores would.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <ctime>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/allocation_count.h"
#include "http/runtime/blocking_pool.h"

namespace {

namespace asio = boost::asio;
using tandor::http::BlockingPool;

constexpr int kJobsPerRound = 20000;

std::chrono::nanoseconds Cpu(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
std::chrono::nanoseconds ThreadCpu() { return Cpu(CLOCK_THREAD_CPUTIME_ID); }

// An event loop on a thread of its own. As the server's loops, it waits in epoll, woken through
// an eventfd: the timer makes it open both.
class Loop {
 public:
  Loop() : thread_([this] { io_.run(); }) { asio::steady_timer opens_descriptors(io_); }
  ~Loop() {
    work_.reset();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// Keeps `inflight` jobs out until a round's jobs are all back; lives on the loop.
template <class Hop>
class Driver {
 public:
  Driver(Hop& hop, asio::io_context& io, int inflight) : hop_(hop), io_(io), inflight_(inflight) {}

  // From the benchmark's thread: one round, back when it is over.
  void Round() {
    asio::post(io_, [this] {
      sent_ = 0;
      back_ = 0;
      round_began_ = ThreadCpu();
      for (int i = 0; i < inflight_; ++i) Send();
    });
    over_.acquire();
  }

  void Back() {
    if (++back_ == kJobsPerRound) {
      loop_cpu_ += ThreadCpu() - round_began_;
      return over_.release();
    }
    if (sent_ < kJobsPerRound) Send();
  }

  // The loop thread's CPU time in rounds so far; read between rounds.
  std::chrono::nanoseconds loop_cpu() const { return loop_cpu_; }

 private:
  void Send() { hop_.Send(*this, sent_++); }

  Hop& hop_;
  asio::io_context& io_;
  const int inflight_;
  int sent_ = 0;
  int back_ = 0;
  std::chrono::nanoseconds round_began_{0};
  std::chrono::nanoseconds loop_cpu_{0};
  std::binary_semaphore over_{0};
};

// Lanes (as many as the jobs in flight need shares) delivering to the loop's inbox.
class LaneToInbox {
 public:
  LaneToInbox(BlockingPool& pool, asio::io_context& io, int inflight) {
    auto& inbox = tandor::http::LoopInbox::Of(io);
    int lanes = (inflight + static_cast<int>(pool.share()) - 1) / static_cast<int>(pool.share());
    for (int i = 0; i < lanes; ++i)
      lanes_.push_back(std::make_unique<BlockingPool::Lane>(pool, inbox));
  }

  template <class D>
  void Send(D& driver, int n) {
    class Job final : public BlockingPool::Job {
     public:
      explicit Job(D& driver) : driver_(driver) {}
      void Run() override {}
      void Deliver() override { driver_.Back(); }

     private:
      D& driver_;
    };
    lanes_[n % lanes_.size()]->Submit(std::make_unique<Job>(driver));
  }

 private:
  std::vector<std::unique_ptr<BlockingPool::Lane>> lanes_;
};

template <class Hop>
void BM_Hop(benchmark::State& state) {
  const int inflight = static_cast<int>(state.range(0));
  Loop loop;
  BlockingPool pool;
  Hop hop(pool, loop.io(), inflight);
  Driver<Hop> driver(hop, loop.io(), inflight);
  driver.Round();  // the threads have started and the caches are warm
  const int64_t allocated = tandor::bench::allocations.load();
  const auto loop_cpu = driver.loop_cpu();
  const auto cpu = Cpu(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) driver.Round();
  const double jobs = static_cast<double>(state.iterations()) * kJobsPerRound;
  auto per_job = [&](std::chrono::nanoseconds total) {
    return static_cast<double>(total.count()) / jobs;
  };
  // Wall time per job, the loop thread's CPU time per job, and that of the whole process (the
  // loop, the pool's threads and the benchmark's, which only waits).
  state.counters["ns/job"] =
      benchmark::Counter(jobs * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["loop_cpu_ns/job"] = per_job(driver.loop_cpu() - loop_cpu);
  state.counters["cpu_ns/job"] = per_job(Cpu(CLOCK_PROCESS_CPUTIME_ID) - cpu);
  state.counters["allocs/job"] =
      static_cast<double>(tandor::bench::allocations.load() - allocated) / jobs;
}

BENCHMARK_TEMPLATE(BM_Hop, LaneToInbox)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->UseRealTime();

}  // namespace
