#pragma once

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <utility>

namespace tandor::http {

// A plain connection's socket with the ends of a connection as members, as TlsStream has them,
// so the pump never reaches past its stream to the socket.
class PlainStream {
 public:
  using Socket = boost::asio::generic::stream_protocol::socket;
  using executor_type = Socket::executor_type;

  explicit PlainStream(Socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  // Ends the pending operations with operation_aborted; the connection stays open.
  void Cancel() {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  // No more bytes go out; the peer sees the end of the stream and the input stays readable.
  void ShutdownSend() {
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
  }
  void Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  Socket socket_;
};

}  // namespace tandor::http
