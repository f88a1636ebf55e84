#include "http/runtime/connection_deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "http/runtime/loop_clock.h"

namespace tandor::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Owner : std::enable_shared_from_this<Owner> {
  // The deadlines count from the loop's time, which one batch of handlers shares: so does start.
  explicit Owner(boost::asio::io_context& io)
      : deadlines(boost::asio::make_strand(io)), start(LoopClock::Of(io.get_executor()).Now()) {}
  void OnDeadline(size_t which) { fired.push_back({which, Clock::now() - start}); }

  struct Fired {
    size_t which;
    Clock::duration after;
  };
  ConnectionDeadlines<2> deadlines;
  Clock::time_point start;
  std::vector<Fired> fired;
};

// Moving a deadline only stores it, so the timer may wake up at an old time: it must neither
// fire a deadline that moved later or was cancelled nor miss one that moved earlier.
TEST(ConnectionDeadlines, FiresEachDeadlineAtItsLatestTime) {
  boost::asio::io_context io;
  auto later = std::make_shared<Owner>(io);
  later->deadlines.Arm(0, 50ms, *later);
  later->deadlines.Arm(0, 150ms, *later);  // the timer still wakes at 50 ms
  auto earlier = std::make_shared<Owner>(io);
  earlier->deadlines.Arm(1, 300ms, *earlier);
  earlier->deadlines.Arm(1, 100ms, *earlier);  // the timer must wake before 300 ms
  io.run_for(400ms);
  ASSERT_EQ(later->fired.size(), 1u);
  EXPECT_EQ(later->fired[0].which, 0u);
  EXPECT_GE(later->fired[0].after, 150ms);
  ASSERT_EQ(earlier->fired.size(), 1u);
  EXPECT_EQ(earlier->fired[0].which, 1u);
  EXPECT_GE(earlier->fired[0].after, 100ms);
  EXPECT_LT(earlier->fired[0].after, 250ms);
}

TEST(ConnectionDeadlines, CancelledOrDisabledDeadlinesNeverFire) {
  boost::asio::io_context io;
  auto owner = std::make_shared<Owner>(io);
  owner->deadlines.Arm(0, 30ms, *owner);
  owner->deadlines.Cancel(0);
  owner->deadlines.Arm(1, 30ms, *owner);
  owner->deadlines.Arm(1, 0ms, *owner);  // zero only cancels
  io.run_for(100ms);
  EXPECT_TRUE(owner->fired.empty());

  // CancelAll also ends the pending wait, which otherwise keeps its owner alive.
  owner->deadlines.Arm(0, 10s, *owner);
  EXPECT_GT(owner.use_count(), 1);
  owner->deadlines.CancelAll();
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_TRUE(owner->fired.empty());
}

}  // namespace
}  // namespace tandor::http
