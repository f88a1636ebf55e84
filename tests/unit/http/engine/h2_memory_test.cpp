/*
 * Checks the nghttp2 allocator returned by H2Memory, whose blocks come from the heap below
 * kOwnPagesFrom and can have pages of their own from there on. Patterns written into blocks show
 * that realloc keeps contents across that border, memory dirtied beforehand shows that calloc
 * clears, and mincore shows how many pages of a large block are really in use.
 */
#include "http/engine/h2_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "http/engine/pages.h"

namespace tandor::http {
namespace {

// The two sizes around kOwnPagesFrom make the nested loops cross the border in both directions; 0
// must still give a non-null block.
constexpr size_t kSizes[] = {0, 1, 100, kOwnPagesFrom - 1, kOwnPagesFrom, 100000};

void Fill(void* block, size_t size, size_t seed) {
  for (size_t i = 0; i < size; ++i) static_cast<uint8_t*>(block)[i] = uint8_t(i * 31 + seed);
}

bool Holds(const void* block, size_t size, size_t seed) {
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<const uint8_t*>(block)[i] != uint8_t(i * 31 + seed)) return false;
  }
  return true;
}

TEST(H2MemoryTest, ReallocationKeepsTheContentsBetweenHeapAndOwnPages) {
  nghttp2_mem& mem = *H2Memory();
  for (size_t from : kSizes) {
    for (size_t to : kSizes) {
      void* block = mem.malloc(from, mem.mem_user_data);
      ASSERT_NE(block, nullptr);
      Fill(block, from, from);
      block = mem.realloc(block, to, mem.mem_user_data);
      ASSERT_NE(block, nullptr);
      // Only the shorter length can be compared: going from 100 to 1 checks a single byte.
      EXPECT_TRUE(Holds(block, std::min(from, to), from)) << from << " -> " << to;
      Fill(block, to, to);  // the whole new size is writable
      mem.free(block, mem.mem_user_data);
    }
  }
  mem.free(nullptr, mem.mem_user_data);
  void* fresh = mem.realloc(nullptr, 10, mem.mem_user_data);
  ASSERT_NE(fresh, nullptr);
  mem.free(fresh, mem.mem_user_data);
}

TEST(H2MemoryTest, ZeroedBlocksAreZeroEvenWhereTheHeapReusesMemory) {
  nghttp2_mem& mem = *H2Memory();
  for (size_t size : kSizes) {
    void* dirty = mem.malloc(size, mem.mem_user_data);
    std::memset(dirty, 0xff, size);
    mem.free(dirty, mem.mem_user_data);
    auto* block = static_cast<uint8_t*>(mem.calloc(1, size, mem.mem_user_data));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::count(block, block + size, 0), static_cast<long>(size)) << size;
    mem.free(block, mem.mem_user_data);
  }
  // SIZE_MAX / 2 times 4 does not fit in size_t, so the call has to fail rather than return a
  // block of the wrapped size.
  EXPECT_EQ(mem.calloc(SIZE_MAX / 2, 4, mem.mem_user_data), nullptr);
  EXPECT_EQ(mem.malloc(SIZE_MAX - 8, mem.mem_user_data), nullptr);
}

TEST(H2MemoryTest, LargeBlocksCostMemoryOnlyWhereWritten) {
  if (!OwnPagesUsable()) GTEST_SKIP() << "large blocks come from the heap here";
  nghttp2_mem& mem = *H2Memory();
  const size_t size = 4 * kOwnPagesFrom;
  auto* block = static_cast<char*>(mem.malloc(size, mem.mem_user_data));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 100);  // a small frame at the start
  size_t page = SystemPageSize();
  // mincore wants a page-aligned address, so the range starts at the page that holds the block's
  // first byte and the count is rounded up to whole pages.
  char* first = block - reinterpret_cast<uintptr_t>(block) % page;
  std::vector<unsigned char> resident((block + size - first + page - 1) / page);
  ASSERT_EQ(mincore(first, resident.size() * page, resident.data()), 0);
  EXPECT_EQ(resident[0] & 1, 1);
  size_t touched = std::count_if(resident.begin(), resident.end(), [](auto r) { return r & 1; });
  EXPECT_EQ(touched, 1u) << "of " << resident.size() << " pages";
  mem.free(block, mem.mem_user_data);
}

}  // namespace
}  // namespace tandor::http
