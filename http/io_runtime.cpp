#include "http/io_runtime.h"

#include <malloc.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "log/log.h"

namespace tandor::http {

namespace {

// std::thread::hardware_concurrency ignores the affinity mask, so a pinned process would start
// more threads than it can run.
unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// Request bodies of any size are built and freed on whichever loop thread serves them. The C
// library's sliding mmap threshold (up to 32 MiB) would then keep a large body's pages in that
// thread's arena, about 16 MiB more resident per thread after one 100 MB upload. A fixed
// threshold hands every large buffer back to the system when it is freed.
void ReturnLargeBuffersToTheSystem() {
#ifdef M_MMAP_THRESHOLD
  constexpr int kLargeBuffer = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
#endif
}

struct Runtime {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  std::atomic<unsigned> running_threads{0};
  std::mutex mutex;

  // An exception that escapes a completion handler ends only that handler (and with it the
  // connection it served), not the thread and with it the process.
  void Run() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        log::Printf("http: event loop: %s", e.what());
      } catch (...) {
        log::Line("http: event loop: unknown exception");
      }
    }
  }

  void StartLocked() {
    if (!threads.empty()) return;
    ReturnLargeBuffersToTheSystem();
    io.restart();
    guard.emplace(io.get_executor());
    unsigned n = UsableCores();
    running_threads = n;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { Run(); });
  }
};

// Never destroyed: a request still stuck in a handler when the process exits keeps its thread
// inside the loop, and destroying the loop under it would be undefined.
Runtime& TheRuntime() {
  static Runtime* runtime = [] {
    auto* r = new Runtime;
    std::atexit([] {
      Runtime& rt = TheRuntime();
      rt.io.stop();
      for (auto& t : rt.threads) t.detach();
    });
    return r;
  }();
  return *runtime;
}

}  // namespace

boost::asio::io_context& IoContext() {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.mutex);
  rt.StartLocked();
  return rt.io;
}

void StopIoContext() {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.mutex);
  rt.guard.reset();
  rt.io.stop();
  for (auto& t : rt.threads) t.join();
  rt.threads.clear();
  rt.running_threads = 0;
}

boost::asio::any_io_executor ConnectionExecutor() {
  Runtime& rt = TheRuntime();
  if (rt.running_threads.load(std::memory_order_relaxed) == 1) return rt.io.get_executor();
  return boost::asio::make_strand(rt.io);
}

}  // namespace tandor::http
