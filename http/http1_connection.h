#pragma once

#include <boost/asio/generic/stream_protocol.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/accepted_connection.h"
#include "http/connection_deadline.h"
#include "http/http1_request_parser.h"
#include "http/read_buffer.h"
#include "http/server_core.h"
#include "http/tls_stream.h"

namespace tandor::http {

using PlainStream = boost::asio::generic::stream_protocol::socket;

// One HTTP/1.0 or 1.1 connection: read a request, call the handler, write the response, repeat
// while the connection is kept alive. With a TLS stream it first runs the handshake and hands the
// connection to HTTP/2 when ALPN selected "h2". Every handler of it runs on the socket's
// executor, never two at once.
template <class Stream>
class Http1Connection final : public Connection,
                              public std::enable_shared_from_this<Http1Connection<Stream>> {
 public:
  Http1Connection(std::shared_ptr<ServerCore> core, Stream stream, std::string remote, Lease slot);
  ~Http1Connection() override;

  void Start();
  void BeginShutdown() override;

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, PlainStream>;

  PlainStream& Socket();
  void OnHandshake(const boost::system::error_code& ec);
  void HandOverToH2();
  void WaitForRequest();
  void ReadFirstBytes();
  void ReadIntoWaitingSpace();
  void OnIdleLong();
  void OnFirstBytes(const boost::system::error_code& ec, size_t n);
  void ReadHeader();
  void OnHeader(const boost::system::error_code& ec);
  void ReadBody();
  void OnBody(const boost::system::error_code& ec);
  void ServeRequest();
  void OnWritten(const boost::system::error_code& ec, bool keep_alive);
  // Answers a request that cannot be served with a fixed text and closes.
  void Reject(const char* status_text);
  // Stops sending and gives the peer a moment to read what was sent before the socket closes,
  // so unread input does not turn into a reset that destroys the response.
  void CloseGracefully();
  void Drain();
  void Abort();
  // Every deadline of an HTTP/1 connection but the idle one ends it.
  void OnDeadline(size_t which) { which == kIdleDeadline ? OnIdleLong() : Abort(); }
  friend class ConnectionDeadlines<3>;

  // kIdleDeadline (plain connections): one still waiting for a request drops its buffer's pages.
  enum Deadline : size_t { kReadDeadline, kWriteDeadline, kIdleDeadline };

  std::shared_ptr<ServerCore> core_;
  Stream stream_;
  std::string remote_;
  Lease slot_;
  ConnectionDeadlines<3> deadlines_;
  ReadBuffer buffer_;
  boost::asio::mutable_buffer waiting_space_;  // where the read of the next request goes
  // The request, the response and its head are reused from one request to the next.
  Request request_;
  ResponseWriter writer_;
  std::string head_;
  std::optional<RequestParser> parser_;
  std::string fixed_;
  uint64_t requests_started_ = 0;
  bool dropping_pages_ = false;  // the read was cancelled to drop the buffer's pages
  bool idle_ = true;             // waiting for the first byte of a request (or for the handshake)
  bool draining_ = false;        // the server shuts down: close after the current response
  bool closed_ = false;
};

extern template class Http1Connection<PlainStream>;
extern template class Http1Connection<TlsStream>;

}  // namespace tandor::http
