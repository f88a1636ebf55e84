#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace tandor::http {

// The one event loop shared by every server instance, run by one thread per core the process may
// run on. Started on first use; its threads end with the process.
boost::asio::io_context& IoContext();

// The executor for one connection's handlers, which must never run concurrently: a strand of its
// own, or the loop itself when one thread runs it (a pinned server), which spares every
// completion the strand's queue and lock.
boost::asio::any_io_executor ConnectionExecutor();

// Stops the loop and joins its threads (for tests; a later IoContext() starts it again). Must not
// be called from one of the loop's own threads.
void StopIoContext();

}  // namespace tandor::http
