#pragma once

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <string>

#include "http/accepted_connection.h"
#include "http/connection_deadline.h"
#include "http/http1_session.h"
#include "http/server_core.h"

namespace tandor::http {

using PlainStream = boost::asio::generic::stream_protocol::socket;
using TlsStream = boost::asio::ssl::stream<PlainStream>;

// One HTTP/1.0 or 1.1 connection: moves bytes between the socket and its Http1Session, one read
// or one write at a time, and arms the deadline the session names. With a TLS stream it first
// runs the handshake and hands the connection to HTTP/2 when ALPN selected "h2". Every handler
// of it runs on the socket's executor, never two at once.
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
  // Starts whatever the session's state calls for: a write, a read, or the close.
  void Pump();
  void ArmSessionDeadline();
  void Read();
  void ReadIntoWaitingSpace();
  void OnRead(const boost::system::error_code& ec, size_t n);
  void OnWritten(const boost::system::error_code& ec);
  void OnIdleLong();
  // Stops sending and gives the peer a moment to read what was sent before the socket closes,
  // so unread input does not turn into a reset that destroys the response.
  void CloseGracefully();
  void Drain();
  void Abort();
  // Leaves the server's connection set: a closed connection is not waited for.
  void Leave();
  void OnDeadline(size_t which);
  friend class ConnectionDeadlines<3>;

  enum Deadline : size_t {
    kSessionDeadline,  // the one the session names
    kSocketDeadline,   // the TLS handshake's write time, and the linger before the close
    kPagesDeadline,    // plain connections: one still waiting for a request drops its pages
  };

  std::shared_ptr<ServerCore> core_;
  Stream stream_;
  Lease slot_;
  Http1Session session_;
  ConnectionDeadlines<3> deadlines_;
  boost::asio::mutable_buffer waiting_space_;  // where the read of the next request goes
  bool reading_ = false;
  bool writing_ = false;
  bool dropping_pages_ = false;  // the read was cancelled to drop the buffer's pages
  bool closing_ = false;
  bool closed_ = false;
  bool left_ = false;
};

extern template class Http1Connection<PlainStream>;
extern template class Http1Connection<TlsStream>;

}  // namespace tandor::http
