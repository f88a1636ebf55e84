#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tandor::http {

// A timer that runs `on_expiry` when it passes, unless re-armed or cancelled first. Used on the
// connection's strand only. The generation check covers an expiry already queued when re-armed.
class ConnectionDeadline {
 public:
  explicit ConnectionDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // A duration of zero or below only cancels.
  void Arm(std::chrono::nanoseconds after, std::function<void()> on_expiry) {
    Cancel();
    if (after <= std::chrono::nanoseconds::zero()) return;
    timer_.expires_after(after);
    timer_.async_wait([this, generation = generation_,
                       on_expiry = std::move(on_expiry)](const boost::system::error_code& ec) {
      if (!ec && generation == generation_) on_expiry();
    });
  }

  void Cancel() {
    ++generation_;
    timer_.cancel();
  }

 private:
  boost::asio::steady_timer timer_;
  uint64_t generation_ = 0;
};

}  // namespace tandor::http
