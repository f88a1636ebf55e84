#pragma once

// Counts every allocation of the process, so that a benchmark can report how many one operation
// costs. Include it in one file of the benchmark's executable: it replaces the global allocator.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tandor::bench {

inline std::atomic<int64_t> allocations{0};

}  // namespace tandor::bench

// Kept out of line: inlined into the standard allocators, free() after new looks mismatched to
// the compiler's checks.
[[gnu::noinline]] void* operator new(std::size_t size) {
  tandor::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Asio takes the blocks of its operations from aligned_alloc.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  tandor::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
