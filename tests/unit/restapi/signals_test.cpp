#include "restapi/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/runtime/io_runtime.h"

namespace tandor::restapi {
namespace {

// What a queue's reader saw: it takes every signal waiting, as the server's readers do, and notes
// each with the thread it ran on. Declared before its queue, so it outlives the reader's runs.
class Reader {
 public:
  void TakeAll(SignalQueue& queue) {
    while (int signal_number = queue.Take()) {
      std::lock_guard lock(mutex_);
      taken_.push_back(signal_number);
      thread_ = std::this_thread::get_id();
      changed_.notify_all();
    }
  }

  // The signals taken once there are `count` of them, or what there is after 10 seconds.
  std::vector<int> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return taken_.size() >= count; });
    return taken_;
  }

  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> taken_;
  std::thread::id thread_;
};

// The thread of `loop`, once every job posted to it before has run.
std::thread::id AfterWhatWasPosted(boost::asio::io_context& loop) {
  std::promise<std::thread::id> ran;
  boost::asio::post(loop, [&] { ran.set_value(std::this_thread::get_id()); });
  return ran.get_future().get();
}

TEST(SignalQueue, HoldsOneSignalAndDropsThoseThatFindItTaken) {
  SignalQueue queue;
  EXPECT_EQ(queue.Take(), 0);
  queue.Deliver(SIGINT);
  queue.Deliver(SIGTERM);
  EXPECT_EQ(queue.Take(), SIGINT);
  EXPECT_EQ(queue.Take(), 0);
  queue.Deliver(SIGTERM);
  EXPECT_EQ(queue.Take(), SIGTERM);
}

TEST(SignalQueue, SignalsReachTheReaderOnTheLoopUntilStopped) {
  http::IoRuntime runtime(1);
  Reader reader;
  SignalQueue queue;
  ASSERT_TRUE(signalNotify(queue, runtime.ListenersLoop()));
  queue.Read([&] { reader.TakeAll(queue); });

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(reader.WaitFor(1), std::vector<int>{SIGTERM});
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(reader.WaitFor(2), (std::vector<int>{SIGTERM, SIGINT}));
  EXPECT_EQ(reader.thread(), AfterWhatWasPosted(runtime.ListenersLoop()));

  signalStop(queue);
  // Ignored from now on: with its default effect back, the signal would end the test binary.
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  AfterWhatWasPosted(runtime.ListenersLoop());
  EXPECT_EQ(reader.WaitFor(2).size(), 2u);
}

TEST(SignalQueue, ASignalWaitsInTheSlotUntilTheReaderComes) {
  http::IoRuntime runtime(1);
  Reader reader;
  SignalQueue queue;
  ASSERT_TRUE(reloadNotify(queue, runtime.ListenersLoop()));
  queue.Deliver(SIGHUP);
  queue.Deliver(SIGHUP);  // finds the slot taken
  queue.Read([&] { reader.TakeAll(queue); });
  EXPECT_EQ(reader.WaitFor(1), std::vector<int>{SIGHUP});
  AfterWhatWasPosted(runtime.ListenersLoop());
  EXPECT_EQ(reader.WaitFor(1), std::vector<int>{SIGHUP});

  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_EQ(reader.WaitFor(2), (std::vector<int>{SIGHUP, SIGHUP}));
  signalStop(queue);
}

}  // namespace
}  // namespace tandor::restapi
