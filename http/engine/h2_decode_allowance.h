#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "http/engine/session_deadline.h"

namespace tandor::http {

// Bounds the header bytes a peer makes the server decode. HPACK lets one byte on the wire name
// a field of the dynamic table, so a few bytes can decode to a megabyte; each decoded byte costs
// the server work whether or not the request is kept. Decoding spends the allowance; it is
// refilled by the bytes that arrive (a literal costs the peer its own size), by kPerRequest for
// every request (what ordinary requests, their fields indexed, decode to), and over time. A
// burst of a few header allowances covers the largest legitimate lists, and at least kMinBurst,
// so that one field, which the decoder takes whole, is always paid for by its own bytes.
class H2DecodeAllowance {
 public:
  static constexpr uint64_t kPerRequest = 16 << 10;
  static constexpr uint64_t kAllowancesPerBurst = 4;  // the burst, in header allowances
  static constexpr uint64_t kAllowancesPerSecond = 4;
  static constexpr double kMinBurst = 256 << 10;  // four times the largest field the decoder takes

  explicit H2DecodeAllowance(uint64_t header_allowance)
      : burst_(std::max(kMinBurst, static_cast<double>(header_allowance) * kAllowancesPerBurst)),
        per_second_(static_cast<double>(header_allowance) * kAllowancesPerSecond),
        left_(burst_) {}

  // Bytes received from the peer, and the time they came.
  void Received(uint64_t bytes, SessionClock::time_point now) {
    double refill = static_cast<double>(bytes);
    if (last_ != SessionClock::time_point{}) {
      refill += std::max(0.0, std::chrono::duration<double>(now - last_).count()) * per_second_;
    }
    last_ = now;
    Refill(refill);
  }
  void RequestBegun() { Refill(static_cast<double>(kPerRequest)); }
  // Spends `n` decoded bytes; false once the allowance is spent.
  [[nodiscard]] bool Spend(uint64_t n) {
    left_ -= static_cast<double>(n);
    return left_ >= 0;
  }

 private:
  void Refill(double bytes) { left_ = std::min(burst_, left_ + bytes); }

  const double burst_;
  const double per_second_;
  double left_;
  SessionClock::time_point last_{};
};

}  // namespace tandor::http
