/*
 * Checks that adding a duration to a time point clamps at the clock's limits instead of
 * overflowing.
 */
#include "http/api/deadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tandor::http {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

// Sums one nanosecond inside the upper limit must stay exact. The smallest duration still fits
// when now is positive, but with now an hour below zero it would pass the lower end, so the result
// is Deadline::min().
TEST(DeadlineAfter, SaturatesAtBothEndsOfTheClock) {
  const Deadline now{hours(1000)};
  const nanoseconds largest = nanoseconds::max();
  struct Case {
    nanoseconds after;
    Deadline now;
    Deadline expected;
  } cases[] = {
      {nanoseconds(5), now, now + nanoseconds(5)},
      {nanoseconds(-5), now, now - nanoseconds(5)},
      {largest, now, kNoDeadline},
      {hours(2562047), now, kNoDeadline},  // about the largest duration: past the clock's end
      {kNoDeadline - now - nanoseconds(1), now, kNoDeadline - nanoseconds(1)},
      {nanoseconds::min(), now, now + nanoseconds::min()},
      {nanoseconds::min(), Deadline{-hours(1)}, Deadline::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after.count());
    EXPECT_EQ(DeadlineAfter(c.after, c.now), c.expected);
  }
}

}  // namespace
}  // namespace tandor::http
