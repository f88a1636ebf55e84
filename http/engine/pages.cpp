/*
 * Wraps the system calls for anonymous memory mappings, working in whole pages throughout. Mapping
 * and unmapping round a byte count up the same way, so UnmapPages needs the count that MapPages
 * was given.
 */
#include "http/engine/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tandor::http {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

size_t RoundUp(size_t bytes) {
  size_t page = SystemPageSize();
  // With 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192.
  return (bytes + page - 1) / page * page;
}

}  // namespace

size_t SystemPageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

bool OwnPagesUsable() { return !kAddressSanitizer; }

void* MapPages(size_t bytes) {
  void* mapped =
      mmap(nullptr, RoundUp(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

void UnmapPages(void* pages, size_t bytes) { munmap(pages, RoundUp(bytes)); }

void DropPages(boost::asio::mutable_buffer space) {
  uintptr_t page = SystemPageSize();
  uintptr_t begin = reinterpret_cast<uintptr_t>(space.data());
  uintptr_t first = (begin + page - 1) / page * page;
  // The start rounds up and the end down, sparing neighbours' bytes: 5000 to 13000 drops only 8192
  // to 12288.
  uintptr_t end = (begin + space.size()) / page * page;
  // Without a whole page inside, the subtraction below could wrap.
  if (first >= end) return;
  // Only a hint to the system: should it fail, the pages simply stay resident.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace tandor::http
