#include "http/engine/read_buffer.h"

#include <vector>

#include "http/engine/pages.h"

namespace tandor::http {

namespace {

constexpr size_t kPagesPerMapping = 64;

// Heap pages where a read buffer could not own a system page.
bool UseHeap() { return !OwnPagesUsable() || SystemPageSize() != kReadBufferPage; }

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
    void* mapped = MapPages(kReadBufferPage * kPagesPerMapping);
    if (mapped == nullptr) throw std::bad_alloc();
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

}  // namespace tandor::http
