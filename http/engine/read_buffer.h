#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <new>

namespace tandor::http {

// The usual size of a connection's read buffer: one page.
inline constexpr size_t kReadBufferPage = 4096;

// A page of its own, from a per-thread pool of pages mapped for read buffers, never shared with
// other allocations, so its memory can be given back while it stays allocated. A freed page is
// given back too; the pool keeps its address for the next buffer.
void* AllocatePage();
void FreePage(void* page);

// Buffers of exactly one page come from the page pool, any other size from the heap.
template <class T>
struct ReadBufferAllocator {
  using value_type = T;

  ReadBufferAllocator() = default;
  template <class U>
  ReadBufferAllocator(const ReadBufferAllocator<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(size_t n) {
    if (n * sizeof(T) == kReadBufferPage) return static_cast<T*>(AllocatePage());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) == kReadBufferPage) return FreePage(p);
    ::operator delete(p);
  }

  template <class U>
  bool operator==(const ReadBufferAllocator<U>&) const {
    return true;
  }
};

// A connection's read buffer.
using ReadBuffer = boost::beast::basic_flat_buffer<ReadBufferAllocator<char>>;

}  // namespace tandor::http
