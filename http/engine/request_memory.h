#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tandor::http {

// How long a session that waits for request memory lets pass before it looks again: memory other
// connections give back wakes no one.
inline constexpr std::chrono::milliseconds kRequestMemoryRetry{20};

// The request memory (header lists and bodies) that all connections of the server hold
// together, against one ceiling. Below it nothing changes; at it, the engines take no new request
// bytes that they can refuse or delay (bodies), while what is already decoded is still counted.
// Shared by every loop thread: one atomic counter, no lock.
class RequestMemory {
 public:
  explicit RequestMemory(uint64_t ceiling) : ceiling_(ceiling) {}
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;

  // Takes `n` bytes when they fit under the ceiling; false, taking nothing, when they do not.
  [[nodiscard]] bool TryTake(uint64_t n) {
    uint64_t held = held_.load(std::memory_order_relaxed);
    do {
      if (held + n > ceiling_ || held + n < held) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
  }
  // Takes `n` bytes already held, whatever the ceiling (decoded header fields).
  void Take(uint64_t n) { held_.fetch_add(n, std::memory_order_relaxed); }
  // Gives back bytes taken before.
  void Give(uint64_t n) {
    held_.fetch_sub(n, std::memory_order_relaxed);
    NoteFreed(n);
  }

  // Memory freed since the allocator last handed pages back to the system: request bytes given
  // back, and what connections that closed held of their own. Once kTrimAfter have been freed,
  // TrimDue says so once; GoneIdle does from kTrimWhenIdle on, so that a client that connects
  // for every request does not make the server walk its heap each time.
  static constexpr uint64_t kTrimAfter = 32 << 20;
  static constexpr uint64_t kTrimWhenIdle = 1 << 20;
  void NoteFreed(uint64_t n) { freed_.fetch_add(n, std::memory_order_relaxed); }
  [[nodiscard]] bool TrimDue() {
    return freed_.load(std::memory_order_relaxed) >= kTrimAfter &&
           freed_.exchange(0, std::memory_order_relaxed) >= kTrimAfter;
  }
  [[nodiscard]] bool GoneIdle() {
    return freed_.load(std::memory_order_relaxed) >= kTrimWhenIdle &&
           freed_.exchange(0, std::memory_order_relaxed) >= kTrimWhenIdle;
  }

  bool Full() const { return held_.load(std::memory_order_relaxed) >= ceiling_; }
  uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  uint64_t ceiling() const { return ceiling_; }

 private:
  const uint64_t ceiling_;
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> freed_{0};
};

}  // namespace tandor::http
