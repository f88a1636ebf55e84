#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>

namespace tandor::http {

// Memory on pages of its own, never shared with other allocations: only the pages written cost
// memory, and they can be given back while the memory stays allocated.

// The system's page size.
size_t SystemPageSize();

// False under AddressSanitizer, which checks heap memory but cannot see into our own mappings:
// callers then use the heap.
bool OwnPagesUsable();

// `bytes` rounded up to whole pages, mapped readable and writable and reading as zeros; nullptr
// when the system refuses.
void* MapPages(size_t bytes);
void UnmapPages(void* pages, size_t bytes);

// Gives the whole pages of `space` back to the system; they read as zeros afterwards and cost
// memory again only once written. For the free part of a buffer that a connection keeps while
// it waits a long time for its next request.
void DropPages(boost::asio::mutable_buffer space);

}  // namespace tandor::http
