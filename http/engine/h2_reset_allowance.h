#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "http/engine/session_deadline.h"

namespace tandor::http {

// Bounds how fast streams may end in a reset, whichever side sends it: a peer that resets its
// own streams, or one that breaks a stream rule so that the server resets them, makes the server
// open and tear down streams without serving anything. A burst of kBurst, then kPerSecond.
class H2ResetAllowance {
 public:
  static constexpr double kBurst = 1000;
  static constexpr double kPerSecond = 33;

  // Counts one reset; false once the allowance is spent.
  bool Take(SessionClock::time_point now) {
    if (last_ != SessionClock::time_point{}) {
      double seconds = std::chrono::duration<double>(now - last_).count();
      left_ = std::min(kBurst, left_ + std::max(0.0, seconds) * kPerSecond);
    }
    last_ = now;
    if (left_ < 1) return false;
    left_ -= 1;
    return true;
  }

 private:
  double left_ = kBurst;
  SessionClock::time_point last_{};
};

}  // namespace tandor::http
