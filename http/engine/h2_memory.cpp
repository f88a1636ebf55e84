#include "http/engine/h2_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "http/engine/pages.h"

namespace tandor::http {

namespace {

// Every block starts with its size and where it lives, so free and realloc know what to do.
struct alignas(std::max_align_t) BlockHead {
  size_t size;
  bool own_pages;
};

void* Allocate(size_t size, void*) {
  if (size > SIZE_MAX - sizeof(BlockHead)) return nullptr;
  size_t whole = sizeof(BlockHead) + size;
  bool own_pages = size >= kOwnPagesFrom && OwnPagesUsable();
  void* memory = own_pages ? MapPages(whole) : std::malloc(whole);
  if (memory == nullptr) return nullptr;
  auto* head = new (memory) BlockHead{size, own_pages};
  return head + 1;
}

BlockHead* HeadOf(void* block) { return static_cast<BlockHead*>(block) - 1; }

void Free(void* block, void*) {
  if (block == nullptr) return;
  BlockHead* head = HeadOf(block);
  if (head->own_pages) return UnmapPages(head, sizeof(BlockHead) + head->size);
  std::free(head);
}

void* AllocateZeroed(size_t count, size_t size, void* user) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = Allocate(count * size, user);
  // Fresh pages read as zeros already, and stay untouched.
  if (block != nullptr && !HeadOf(block)->own_pages) std::memset(block, 0, count * size);
  return block;
}

void* Reallocate(void* block, size_t size, void* user) {
  if (block == nullptr) return Allocate(size, user);
  BlockHead* head = HeadOf(block);
  void* moved = Allocate(size, user);
  if (moved == nullptr) return nullptr;  // the old block stays valid, as with realloc
  std::memcpy(moved, block, std::min(size, head->size));
  Free(block, user);
  return moved;
}

nghttp2_mem memory = {nullptr, Allocate, Free, AllocateZeroed, Reallocate};

}  // namespace

nghttp2_mem* H2Memory() { return &memory; }

}  // namespace tandor::http
