#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/engine/h2_session.h"
#include "http/engine/http1_session.h"
#include "http/runtime/accepted_connection.h"
#include "http/runtime/blocking_pool.h"
#include "http/runtime/connection_deadline.h"
#include "http/runtime/instance_state.h"
#include "http/runtime/loop_clock.h"
#include "http/runtime/plain_stream.h"
#include "http/runtime/pump_contract.h"
#include "http/tls/tls_stream.h"

namespace tandor::http {

// One connection: moves bytes between the stream (plain or TLS) and a socket-free protocol
// session, arms the one deadline the session names, and closes as the session says. The
// session decides everything about the protocol; the pump only does I/O, one read and one
// write at a time (a read beside a write only for a full-duplex session). An HTTP/1 pump on TLS
// first runs the handshake and hands the connection to an HTTP/2 pump when ALPN selected "h2".
// Every completion handler runs on the socket's executor, never two at once. Work that request
// handlers deferred goes to the server's blocking pool through the connection's own lane (its
// share of the pool), and comes back through its loop's inbox; meanwhile the connection reads
// and answers everything else the session lets it.
// What it asks of the session and the stream is stated in pump_contract.h.
template <PumpSession Session, PumpStream Stream>
class ConnectionPump final : public Connection,
                             public std::enable_shared_from_this<ConnectionPump<Session, Stream>>,
                             private LoopClock::Waiter {
 public:
  ConnectionPump(std::shared_ptr<InstanceState> instance, Stream stream, std::string remote,
                 Lease slot);
  ~ConnectionPump() override;

  // Runs the TLS handshake first when the stream is TLS and `handshake` is set.
  void Start(bool handshake = true);
  void BeginShutdown() override;
  // On the socket's executor: deferred work is back from the pool, run or not (`ran`: a request
  // whose stream was reset or whose connection closed meanwhile is dropped unrun). Nothing of it
  // is sent once the connection has begun to close.
  void OnDeferredDone(DeferredExchangePtr done, bool ran);

 private:
  static constexpr bool kTls = PumpTlsStream<Stream>;

  void OnHandshake(const boost::system::error_code& ec);
  void HandOverToH2();
  // Tells the session whose certificate the TLS client presented, after the handshake.
  void TakeClientSubject();
  // Starts whatever the session calls for: a write, a read, or the close.
  void Pump();
  void ArmSessionDeadline();
  // Hands the session's deferred work to the connection's lane of the pool.
  void Offload();
  // Deferred work has been away a tick or two: the session may read to notice a client leaving.
  void OnTick() override;
  void Read();
  void ReadIntoWaitingSpace();
  void OnRead(const boost::system::error_code& ec, size_t n);
  void OnWritten(const boost::system::error_code& ec);
  void OnIdleLong();
  // Closes in stages (RFC 9112 9.6): close_notify over TLS, then the sending side is shut and
  // input is read and dropped for the linger time before the socket closes, so unread input
  // does not turn into a reset that destroys the response.
  void CloseGracefully();
  void ContinueClose();
  void Linger();
  void Drain();
  void Abort();
  // Leaves the server's connection set: a closed connection is not waited for. Called once: when
  // the connection closes (Abort), hands over to HTTP/2, or is destroyed without either.
  void Leave();
  void OnDeadline(size_t which);
  friend class ConnectionDeadlines<3>;

  enum Deadline : size_t {
    kSessionDeadline,  // the one the session names
    kSocketDeadline,   // the TLS handshake's write time, a socket write, the linger
    kPagesDeadline,    // one still waiting for a request drops its read buffer's pages
  };

  std::shared_ptr<InstanceState> instance_;
  Stream stream_;
  Lease slot_;
  LoopClock& clock_;  // read once per batch of the loop's completions
  Session session_;
  ConnectionDeadlines<3> deadlines_;
  boost::asio::mutable_buffer waiting_space_;  // where the pending read goes
  // The connection's share of the pool, made at its first deferred request; each job in it holds
  // this connection, so the lane outlives its jobs.
  std::unique_ptr<BlockingPool::Lane> lane_;
  // Where the connection stands; the I/O in flight is in the flags beside it.
  enum class Phase : uint8_t {
    kHandshake,  // the TLS handshake runs
    kOpen,       // the session reads and writes
    kClosing,    // everything is said: the pending read is cancelled, then close_notify (TLS)
    kLingering,  // close_notify is out or going: the sending side is shut, input is dropped
    kClosed,     // the socket is closed, or was handed to another pump
  };
  // Closing, lingering or closed: nothing more of the session is sent.
  bool Ending() const { return phase_ >= Phase::kClosing; }

  Phase phase_ = Phase::kOpen;
  bool reading_ = false;
  bool writing_ = false;
  bool dropping_pages_ = false;  // the read was cancelled to drop the buffer's pages
};

template <class Stream>
using Http1Connection = ConnectionPump<Http1Session, Stream>;
template <class Stream>
using H2Over = ConnectionPump<H2Session, Stream>;

extern template class ConnectionPump<Http1Session, PlainStream>;
extern template class ConnectionPump<Http1Session, TlsStream>;
extern template class ConnectionPump<H2Session, TlsStream>;

}  // namespace tandor::http
