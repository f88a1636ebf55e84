#pragma once

#include <chrono>
#include <type_traits>

namespace tandor::http {

using Deadline = std::chrono::steady_clock::time_point;

// The latest time the clock can hold, which no wait ever reaches.
inline constexpr Deadline kNoDeadline = Deadline::max();

// `now` plus `after`, saturating: a time past the clock's range is no deadline, and one before
// its start is the earliest time it holds. A configured timeout near the largest duration must
// not wrap around into the past.
constexpr Deadline DeadlineAfter(std::chrono::nanoseconds after, Deadline now) {
  static_assert(std::is_same_v<Deadline::duration, std::chrono::nanoseconds>);
  Deadline::rep sum = 0;
  if (__builtin_add_overflow(now.time_since_epoch().count(), after.count(), &sum)) {
    return after.count() > 0 ? kNoDeadline : Deadline::min();
  }
  return Deadline(std::chrono::nanoseconds(sum));
}

inline Deadline DeadlineAfter(std::chrono::nanoseconds after) {
  return DeadlineAfter(after, std::chrono::steady_clock::now());
}

}  // namespace tandor::http
