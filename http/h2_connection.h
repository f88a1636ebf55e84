#pragma once

#include <array>
#include <memory>
#include <string>

#include "http/accepted_connection.h"
#include "http/connection_deadline.h"
#include "http/h2_session.h"
#include "http/http1_connection.h"
#include "http/server_core.h"

namespace tandor::http {

// One HTTP/2 connection over a finished TLS handshake: a read loop feeds the engine, and one write
// at a time drains what the engine wants to send. The engine never writes itself, so no socket
// operation starts from inside one of its callbacks. Everything runs on the socket's executor.
class H2Connection final : public Connection, public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(std::shared_ptr<ServerCore> core, TlsStream stream, std::string remote, Lease slot);
  ~H2Connection() override;

  void Start();
  void BeginShutdown() override;

 private:
  // Starts whatever read or write the engine's state calls for; closes when it is done.
  void Pump();
  void OnRead(const boost::system::error_code& ec, size_t n);
  void OnWritten(const boost::system::error_code& ec);
  void WatchIdle();
  // The first step of the graceful close; the final GOAWAY follows the PING's ACK or the deadline.
  void StartShutdown();
  void CloseGracefully();
  void Abort();
  // An idle connection is told to go; a stuck write ends it.
  void OnDeadline(size_t which);
  friend class ConnectionDeadlines<3>;

  enum Deadline : size_t { kIdleDeadline, kWriteDeadline, kFinalGoawayDeadline };

  std::shared_ptr<ServerCore> core_;
  TlsStream stream_;
  std::string remote_;
  Lease slot_;
  H2Session session_;
  ConnectionDeadlines<3> deadlines_;
  // Small: it lives as long as the connection, idle or not, and the TLS library holds a whole
  // record meanwhile, so a larger buffer only saves calls.
  std::array<char, 4096> read_buffer_{};
  std::string pending_;  // output taken from the engine, not yet written
  std::string writing_;  // the bytes of the write in flight
  bool reading_ = false;
  bool write_in_flight_ = false;
  bool failed_ = false;  // a protocol failure: send what is left, then close
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace tandor::http
