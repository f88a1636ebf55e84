#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <type_traits>

#include "http/api/deadline.h"
#include "http/runtime/loop_clock.h"

namespace tandor::http {

// The deadlines of one connection (for example reading a request and writing a response) on one
// timer, used on the connection's executor only. Moving a deadline only stores its time: the timer
// waits for the earliest one and, when it wakes up early because a deadline moved later or was
// cancelled, waits again. Only a deadline earlier than the timer's restarts the wait, so a
// kept-alive connection touches its timer about once per timeout, not several times per request.
//
// The owner provides shared_from_this() (the pending wait keeps it alive) and
// OnDeadline(size_t which), called once when that deadline passes.
template <size_t kCount>
class ConnectionDeadlines {
 public:
  using Clock = boost::asio::steady_timer::clock_type;
  static_assert(std::is_same_v<Clock::time_point, Deadline>);

  explicit ConnectionDeadlines(const boost::asio::any_io_executor& executor)
      : timer_(executor), clock_(LoopClock::Of(executor)) {
    expiry_.fill(Clock::time_point::max());
  }

  // From the loop's time (LoopClock). A duration of zero or below only cancels.
  template <class Owner>
  void Arm(size_t which, std::chrono::nanoseconds after, Owner& owner) {
    if (after <= std::chrono::nanoseconds::zero()) return Cancel(which);
    ArmAt(which, DeadlineAfter(after, clock_.Now()), owner);
  }

  // A time already past fires at once.
  template <class Owner>
  void ArmAt(size_t which, Clock::time_point at, Owner& owner) {
    expiry_[which] = at;
    if (at < waiting_until_) Wait(at, owner);
  }

  void Cancel(size_t which) { expiry_[which] = Clock::time_point::max(); }

  // Also ends the pending wait, so it no longer keeps the owner alive.
  void CancelAll() {
    expiry_.fill(Clock::time_point::max());
    waiting_until_ = Clock::time_point::max();
    timer_.cancel();
  }

 private:
  template <class Owner>
  void Wait(Clock::time_point at, Owner& owner) {
    waiting_until_ = at;
    timer_.expires_at(at);
    timer_.async_wait([this, self = owner.shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) OnTimer(*self);
    });
  }

  template <class Owner>
  void OnTimer(Owner& owner) {
    waiting_until_ = Clock::time_point::max();
    Clock::time_point now = Clock::now();  // the timer's own reading: it fired because time passed
    for (size_t i = 0; i < kCount; ++i) {
      if (expiry_[i] <= now) {
        expiry_[i] = Clock::time_point::max();
        owner.OnDeadline(i);
      }
    }
    Clock::time_point earliest = *std::min_element(expiry_.begin(), expiry_.end());
    if (earliest < waiting_until_) Wait(earliest, owner);
  }

  boost::asio::steady_timer timer_;
  LoopClock& clock_;
  std::array<Clock::time_point, kCount> expiry_;
  Clock::time_point waiting_until_ = Clock::time_point::max();  // max: no wait pending
};

}  // namespace tandor::http
