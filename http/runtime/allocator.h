#pragma once

namespace tandor::http {

// Sets how glibc's allocator serves the HTTP layer. Called once, at start-up, before any
// thread runs.
void ConfigureAllocator();

// Hands the pages of freed blocks back to the system. The allocator keeps freed blocks between live
// ones (and in every thread's arena) for reuse, so after a burst of connections the process would
// otherwise stay at its peak size. Takes time in proportion to the heap: call it after bursts.
void ReleaseFreedMemory();

}  // namespace tandor::http
