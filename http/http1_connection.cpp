#include "http/http1_connection.h"

#include <openssl/err.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <utility>

#include "http/h2_connection.h"
#include "http/tls_config.h"
#include "log/log.h"

namespace tandor::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// A busy connection keeps its read buffer resident; one idle this long gives the memory back.
constexpr auto kKeepBufferWhileIdle = std::chrono::milliseconds(100);
constexpr auto kLingerTime = std::chrono::milliseconds(500);

// The TLS library's own reason, without the library name that the error category adds.
std::string HandshakeReason(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      return reason;
    }
  }
  return ec.message();
}

}  // namespace

template <class Stream>
Http1Connection<Stream>::Http1Connection(std::shared_ptr<ServerCore> core, Stream stream,
                                         std::string remote, Lease slot)
    : core_(std::move(core)),
      stream_(std::move(stream)),
      slot_(std::move(slot)),
      session_(core_->settings, core_->header_limit, std::move(remote), SessionClock::now(),
               &core_->shutting_down),
      deadlines_(stream_.get_executor()) {}

template <class Stream>
Http1Connection<Stream>::~Http1Connection() {
  Leave();
}

template <class Stream>
PlainStream& Http1Connection<Stream>::Socket() {
  return beast::get_lowest_layer(stream_);
}

template <class Stream>
void Http1Connection<Stream>::Leave() {
  if (std::exchange(left_, true)) return;
  core_->Remove(this);
}

template <class Stream>
void Http1Connection<Stream>::Start() {
  core_->Add(this->shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
    if constexpr (kTls) {
      // The handshake is bounded by the first request's read time and by the write time.
      self->deadlines_.Arm(kSocketDeadline, self->core_->settings.write_timeout, *self);
      self->ArmSessionDeadline();
      self->stream_.async_handshake(
          asio::ssl::stream_base::server,
          [self](const boost::system::error_code& ec) { self->OnHandshake(ec); });
    } else {
      self->Pump();
    }
  });
}

template <class Stream>
void Http1Connection<Stream>::BeginShutdown() {
  asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
    if (self->closed_) return;
    self->session_.Shutdown();
    self->Pump();
  });
}

template <class Stream>
void Http1Connection<Stream>::OnHandshake(const boost::system::error_code& ec) {
  if (ec) {
    if (!closed_) {
      log::Printf("http: TLS handshake error from %s: %s", session_.remote_address().c_str(),
                  HandshakeReason(ec).c_str());
    }
    return Abort();
  }
  deadlines_.Cancel(kSocketDeadline);
  if constexpr (kTls) {
    if (NegotiatedProtocol(stream_.native_handle()) == "h2") return HandOverToH2();
  }
  Pump();
}

template <class Stream>
void Http1Connection<Stream>::HandOverToH2() {
  if constexpr (kTls) {
    // This object ends here without touching the socket; the new one registers before this one
    // leaves the server's connection set, so a shutdown never sees the connection missing.
    closed_ = true;
    deadlines_.CancelAll();
    std::make_shared<H2Connection>(core_, std::move(stream_), session_.remote_address(),
                                   std::move(slot_))
        ->Start();
    Leave();
  }
}

template <class Stream>
void Http1Connection<Stream>::Pump() {
  using State = Http1Session::State;
  if (closed_ || closing_) return;
  if (session_.state() == State::kClosed) return Abort();
  if (reading_ || writing_) return ArmSessionDeadline();
  auto output = session_.Output();
  if (output[0].size() > 0) {
    writing_ = true;
    asio::async_write(stream_, output,
                      [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                        size_t) { self->OnWritten(ec); });
  } else if (session_.state() == State::kClosing) {
    return CloseGracefully();
  } else if (session_.WantsRead()) {
    Read();
  }
  ArmSessionDeadline();
}

template <class Stream>
void Http1Connection<Stream>::ArmSessionDeadline() {
  SessionDeadline deadline = session_.Deadline();
  if (deadline.kind == SessionDeadline::Kind::kNone) {
    deadlines_.Cancel(kSessionDeadline);
  } else {
    deadlines_.ArmAt(kSessionDeadline, deadline.at, *this);
  }
}

template <class Stream>
void Http1Connection<Stream>::Read() {
  reading_ = true;
  waiting_space_ = session_.ReadSpace();
  if constexpr (!kTls) {
    if (session_.Idle()) deadlines_.Arm(kPagesDeadline, kKeepBufferWhileIdle, *this);
  }
  ReadIntoWaitingSpace();
}

template <class Stream>
void Http1Connection<Stream>::ReadIntoWaitingSpace() {
  stream_.async_read_some(waiting_space_, [self = this->shared_from_this()](
                                              const boost::system::error_code& ec, size_t n) {
    if (std::exchange(self->dropping_pages_, false) && ec == asio::error::operation_aborted &&
        !self->closed_) {
      // The read was cancelled before it received anything, so no byte goes with the pages.
      DropPages(self->waiting_space_);
      return self->ReadIntoWaitingSpace();
    }
    self->OnRead(ec, n);
  });
}

template <class Stream>
void Http1Connection<Stream>::OnIdleLong() {
  if (!reading_ || !session_.Idle() || closed_) return;
  // The pages cannot be dropped under the pending read, which may have received bytes whose
  // completion is still queued: it is cancelled first, and only a read that got nothing ends
  // aborted. It is the only operation pending while the connection waits for a request.
  dropping_pages_ = true;
  boost::system::error_code ignored;
  Socket().cancel(ignored);
}

template <class Stream>
void Http1Connection<Stream>::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  deadlines_.Cancel(kPagesDeadline);
  if (ec || closed_) return Abort();
  session_.Received(n, SessionClock::now());
  Pump();
}

template <class Stream>
void Http1Connection<Stream>::OnWritten(const boost::system::error_code& ec) {
  writing_ = false;
  if (ec || closed_) return Abort();
  session_.Written(SessionClock::now());
  Pump();
}

template <class Stream>
void Http1Connection<Stream>::OnDeadline(size_t which) {
  if (closed_) return;
  switch (which) {
    case kSessionDeadline:
      session_.Expire(SessionClock::now());
      if (session_.state() == Http1Session::State::kClosed) return Abort();
      return Pump();
    case kPagesDeadline:
      return OnIdleLong();
    default:
      return Abort();
  }
}

template <class Stream>
void Http1Connection<Stream>::CloseGracefully() {
  closing_ = true;
  deadlines_.Cancel(kSessionDeadline);
  deadlines_.Arm(kSocketDeadline, kLingerTime, *this);
  if constexpr (kTls) {
    stream_.async_shutdown(
        [self = this->shared_from_this()](const boost::system::error_code&) { self->Abort(); });
  } else {
    boost::system::error_code ignored;
    Socket().shutdown(asio::socket_base::shutdown_send, ignored);
    Drain();
  }
}

template <class Stream>
void Http1Connection<Stream>::Drain() {
  Socket().async_read_some(session_.ReadSpace(), [self = this->shared_from_this()](
                                                     const boost::system::error_code& ec, size_t) {
    if (ec) return self->Abort();
    self->Drain();
  });
}

template <class Stream>
void Http1Connection<Stream>::Abort() {
  if (closed_) return;
  closed_ = true;
  deadlines_.CancelAll();
  boost::system::error_code ignored;
  Socket().close(ignored);
  slot_.Release();
  Leave();
}

template class Http1Connection<PlainStream>;
template class Http1Connection<TlsStream>;

}  // namespace tandor::http
