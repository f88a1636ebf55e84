#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

namespace tandor::http {

// The event loop behind a connection's executor, for the services each loop keeps (its clock,
// its inbox). Through the executor's context, so that a strand on a loop finds the loop too.
// Every loop, the server's and the tests', is an io_context.
inline boost::asio::io_context& LoopOf(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return static_cast<boost::asio::io_context&>(context);
}

}  // namespace tandor::http
