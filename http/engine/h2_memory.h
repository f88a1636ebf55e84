#pragma once

#include <nghttp2/nghttp2.h>

namespace tandor::http {

// The memory functions of every HTTP/2 session. Blocks of kOwnPagesFrom bytes and more get pages
// of their own, so only the part written costs memory: the session's outbound frame buffer is
// 16 kB for its whole life, yet an idle connection that sent small frames touched only its first
// page. Everything smaller comes from the heap.
nghttp2_mem* H2Memory();

inline constexpr size_t kOwnPagesFrom = 16384;

}  // namespace tandor::http
