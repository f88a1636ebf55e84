#include "http/runtime/allocator.h"

#include <malloc.h>

namespace tandor::http {

// Request bodies of any size are built and freed on whichever loop thread serves them. The C
// library's sliding mmap threshold (up to 32 MiB) would then keep a large body's pages in that
// thread's arena, about 16 MiB more resident per thread after one 100 MB upload. A fixed
// threshold hands every large buffer back to the system when it is freed.
void ConfigureAllocator() {
#ifdef M_MMAP_THRESHOLD
  constexpr int kLargeBuffer = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
#endif
}

void ReleaseFreedMemory() { malloc_trim(0); }

}  // namespace tandor::http
