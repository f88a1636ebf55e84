#pragma once

namespace tandor::http {

// Sets how the C library's allocator serves the HTTP layer. Called once, at start-up, before any
// thread runs.
void ConfigureAllocator();

}  // namespace tandor::http
