#include "http/read_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tandor::http {

namespace {

constexpr size_t kPagesPerMapping = 64;

uintptr_t SystemPage() {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Heap pages where a read buffer could not own a system page, and under AddressSanitizer, which
// checks heap memory but cannot see into our own mappings.
bool UseHeap() { return kAddressSanitizer || SystemPage() != kReadBufferPage; }

// Pages are mapped in groups, so that a busy server does not need a mapping per connection, and
// never unmapped: a free page costs only its address.
std::vector<void*>& FreePages() {
  thread_local std::vector<void*> pages;
  return pages;
}

}  // namespace

void* AllocatePage() {
  if (UseHeap()) return ::operator new(kReadBufferPage);
  std::vector<void*>& pages = FreePages();
  if (pages.empty()) {
    void* mapped = mmap(nullptr, kReadBufferPage * kPagesPerMapping, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    pages.reserve(pages.size() + kPagesPerMapping);
    for (size_t i = kPagesPerMapping; i-- > 0;) {
      pages.push_back(static_cast<char*>(mapped) + i * kReadBufferPage);
    }
  }
  void* page = pages.back();
  pages.pop_back();
  return page;
}

void FreePage(void* page) {
  if (UseHeap()) return ::operator delete(page);
  DropPages(boost::asio::mutable_buffer(page, kReadBufferPage));
  FreePages().push_back(page);
}

void DropPages(boost::asio::mutable_buffer space) {
  uintptr_t page = SystemPage();
  uintptr_t begin = reinterpret_cast<uintptr_t>(space.data());
  uintptr_t first = (begin + page - 1) / page * page;
  uintptr_t end = (begin + space.size()) / page * page;
  if (first >= end) return;
  // Only a hint to the system: should it fail, the pages simply stay resident.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace tandor::http
