#include "http/runtime/loop_clock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <thread>

namespace tandor::http {
namespace {

// Handlers queued together share one reading however long they take; what they queue runs in the
// next batch, with a new one.
TEST(LoopClock, OneReadingPerBatchOfCompletions) {
  boost::asio::io_context io;
  LoopClock& clock = LoopClock::Of(io.get_executor());
  SessionClock::time_point first{}, same_batch{}, next_batch{};
  boost::asio::post(io, [&] {
    first = clock.Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(clock.Now(), first);
  });
  boost::asio::post(io, [&] {
    same_batch = clock.Now();
    boost::asio::post(io, [&] { next_batch = clock.Now(); });
  });
  io.run();
  EXPECT_EQ(same_batch, first);
  EXPECT_GE(next_batch - first, std::chrono::milliseconds(2));
}

struct Waiter final : LoopClock::Waiter {
  void OnTick() override {
    ++calls;
    at = SessionClock::now();
    if (again) clock->Wait(*this);
    again = false;
  }
  LoopClock* clock = nullptr;
  int calls = 0;
  bool again = false;
  SessionClock::time_point at{};
};

// Called back once, a tick or two after joining; one that left is not, and the timer stops
// with the last waiter, so the loop runs out of work.
TEST(LoopClock, WaitersAreCalledBackATickLaterUnlessTheyLeft) {
  boost::asio::io_context io;
  LoopClock& clock = LoopClock::Of(io.get_executor());
  Waiter stays, leaves;
  stays.clock = &clock;
  stays.again = true;
  const auto start = SessionClock::now();
  clock.Wait(stays);
  clock.Wait(stays);  // already waiting: keeps its turn
  clock.Wait(leaves);
  clock.Leave(leaves);
  clock.Leave(leaves);
  io.run();
  EXPECT_EQ(stays.calls, 2);
  EXPECT_GE(stays.at - start, 2 * LoopClock::kTick);
  EXPECT_EQ(leaves.calls, 0);
}

TEST(LoopClock, AStrandFindsItsLoopsClock) {
  boost::asio::io_context io;
  EXPECT_EQ(&LoopClock::Of(boost::asio::make_strand(io)), &LoopClock::Of(io.get_executor()));
}

}  // namespace
}  // namespace tandor::http
