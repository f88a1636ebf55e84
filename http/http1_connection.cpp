/*
 * Drives one HTTP/1 connection as a chain of asynchronous steps on its executor: an optional TLS
 * handshake, the wait for first bytes, header, body, the handler, the write, then either the next
 * wait or a lingering close. Each completion handler captures a shared_ptr to the connection, so a
 * pending operation keeps it alive and the last one to finish lets it be destroyed. The parser
 * fills request_, the handler fills writer_, and WaitForRequest() empties both, so it may run only
 * once the previous response is written. Failures that get no answer end in Abort(), which closes
 * the socket and so completes whatever is still pending.
 */
#include "http/http1_connection.h"

#include <openssl/err.h>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <exception>
#include <utility>

#include "http/h2_connection.h"
#include "http/http1_response.h"
#include "http/tls_context.h"
#include "log/log.h"

namespace tandor::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Serves as the size of a request's first read, as the capacity above which the buffer is shrunk
// between requests, and as the size of a Drain() read.
constexpr size_t kFirstReadSize = kReadBufferPage;
// A busy connection keeps its read buffer resident; one idle this long gives the memory back.
constexpr auto kKeepBufferWhileIdle = std::chrono::milliseconds(100);
// Bounds the graceful close: a peer that never closes its side loses the socket about half a
// second after the last byte was written.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// The TLS library's own reason, without the library name that the error category adds.
std::string HandshakeReason(const boost::system::error_code& ec) {
  // A code for which the library knows no reason yields null and falls through to the category's
  // general message.
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
      return reason;
    }
  }
  return ec.message();
}

// Empties a served request for the next one on the connection, keeping the storage of its
// strings; a large body is given back.
void ClearForReuse(Request& request) {
  constexpr size_t kKeepBody = 16 << 10;
  request.method.clear();
  request.target.clear();
  request.path.clear();
  request.version = 11;
  request.headers.Clear();
  // -1 means that no Content-Length field was seen. Without this reset a chunked request would
  // inherit the length of the request before it.
  request.content_length = -1;
  request.body.clear();
  // clear() keeps the capacity, so only the swap frees it: after a 1 MiB body the storage goes,
  // after a 10 KiB one it stays for the next request.
  if (request.body.capacity() > kKeepBody) std::string().swap(request.body);
  request.attachment = nullptr;
}

// True for malformed input that deserves an answer. The two excluded codes share the category but
// mean that the peer stopped sending. header_limit shares it too, so OnHeader() has to test for
// that one first.
bool IsParseError(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

template <class Stream>
Http1Connection<Stream>::Http1Connection(std::shared_ptr<ServerCore> core, Stream stream,
                                         std::string remote, Lease slot)
    : core_(std::move(core)),
      stream_(std::move(stream)),
      remote_(std::move(remote)),
      slot_(std::move(slot)),
      deadlines_(stream_.get_executor()) {}

// Runs when the last handler holding the connection is gone, also after a hand-over to HTTP/2.
template <class Stream>
Http1Connection<Stream>::~Http1Connection() {
  core_->Remove(this);
}

template <class Stream>
PlainStream& Http1Connection<Stream>::Socket() {
  return beast::get_lowest_layer(stream_);
}

template <class Stream>
void Http1Connection<Stream>::Start() {
  // shared_from_this() needs an existing shared_ptr owner, so this registration cannot move into
  // the constructor.
  core_->Add(this->shared_from_this());
  asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
    // The first request's read time counts from the connection's start.
    self->deadlines_.Arm(kReadDeadline, self->core_->settings.read_timeout, *self);
    if constexpr (kTls) {
      // The handshake runs under both deadlines. OnHandshake() cancels only this one; the read
      // deadline goes on into the first request.
      self->deadlines_.Arm(kWriteDeadline, self->core_->settings.write_timeout, *self);
      self->stream_.async_handshake(
          asio::ssl::stream_base::server,
          [self](const boost::system::error_code& ec) { self->OnHandshake(ec); });
    } else {
      self->WaitForRequest();
    }
  });
}

template <class Stream>
void Http1Connection<Stream>::BeginShutdown() {
  asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
    self->draining_ = true;
    // idle_ starts out true, so a connection still in its handshake is closed here as well. One
    // with a request under way finishes it, and OnWritten() then sees draining_ and closes.
    if (self->idle_) self->Abort();
  });
}

template <class Stream>
void Http1Connection<Stream>::OnHandshake(const boost::system::error_code& ec) {
  if (ec) {
    // When closed_ is already set, the handshake failed because Abort() closed the socket under
    // it, which is no error of the peer worth logging.
    if (!closed_) {
      log::Printf("http: TLS handshake error from %s: %s", remote_.c_str(),
                  HandshakeReason(ec).c_str());
    }
    return Abort();
  }
  deadlines_.Cancel(kWriteDeadline);
  if constexpr (kTls) {
    if (NegotiatedProtocol(stream_.native_handle()) == "h2") return HandOverToH2();
  }
  WaitForRequest();
}

template <class Stream>
void Http1Connection<Stream>::HandOverToH2() {
  if constexpr (kTls) {
    // This object ends here without touching the socket; the new one registers before this one
    // leaves the server's connection set, so a shutdown never sees the connection missing.
    closed_ = true;
    // With closed_ set, a deadline or shutdown handler that is already queued finds nothing to do
    // in Abort() and leaves the moved-from stream alone.
    deadlines_.CancelAll();
    std::make_shared<H2Connection>(core_, std::move(stream_), remote_, std::move(slot_))->Start();
  }
}

template <class Stream>
void Http1Connection<Stream>::WaitForRequest() {
  ClearForReuse(request_);
  writer_.Reset();
  // A parser handles a single message, so each request gets a new one. It writes straight into
  // request_, which therefore has to be emptied first.
  parser_.emplace(static_cast<uint32_t>(core_->header_limit), request_);
  ++requests_started_;
  // The last read may have brought in the start of the next request. Waiting for fresh bytes could
  // then stall, as the peer may have sent everything already.
  if (buffer_.size() > 0) return ReadHeader();  // pipelined
  // Both flags are tested because draining_ is set by a posted handler that may still be queued.
  if (draining_ || core_->shutting_down) return Abort();
  idle_ = true;
  const ServerSettings& s = core_->settings;
  // The first request keeps the deadline armed in Start(). Later ones wait under the idle timeout,
  // and OnFirstBytes() switches to the read timeout once data arrives.
  if (requests_started_ > 1) {
    deadlines_.Arm(kReadDeadline, s.idle_timeout.count() > 0 ? s.idle_timeout : s.read_timeout,
                   *this);
  }
  ReadFirstBytes();
}

template <class Stream>
void Http1Connection<Stream>::ReadFirstBytes() {
  // A buffer grown by a large request is not kept for the next one.
  if (buffer_.capacity() > kFirstReadSize) buffer_.shrink_to_fit();
  waiting_space_ = buffer_.prepare(kFirstReadSize);
  if constexpr (!kTls) deadlines_.Arm(kIdleDeadline, kKeepBufferWhileIdle, *this);
  ReadIntoWaitingSpace();
}

template <class Stream>
void Http1Connection<Stream>::ReadIntoWaitingSpace() {
  stream_.async_read_some(waiting_space_, [self = this->shared_from_this()](
                                              const boost::system::error_code& ec, size_t n) {
    // The flag is cleared whatever the outcome. If bytes arrived before the cancel took effect,
    // the read ends without an error and goes on to OnFirstBytes() as usual.
    if (std::exchange(self->dropping_pages_, false) && ec == asio::error::operation_aborted &&
        !self->closed_) {
      // The read was cancelled before it received anything, so no byte goes with the pages.
      DropPages(self->waiting_space_);
      // Restarts the read alone, without arming kIdleDeadline again, so the pages are dropped at
      // most once per wait.
      return self->ReadIntoWaitingSpace();
    }
    self->OnFirstBytes(ec, n);
  });
}

template <class Stream>
void Http1Connection<Stream>::OnIdleLong() {
  // The deadline's handler may have been queued just before the first bytes arrived, and by now a
  // request is being read.
  if (!idle_ || closed_) return;
  // The pages cannot be dropped under the pending read, which may have received bytes whose
  // completion is still queued: it is cancelled first, and only a read that got nothing ends
  // aborted. It is the only operation pending while the connection waits for a request.
  dropping_pages_ = true;
  boost::system::error_code ignored;
  Socket().cancel(ignored);
}

template <class Stream>
void Http1Connection<Stream>::OnFirstBytes(const boost::system::error_code& ec, size_t n) {
  idle_ = false;
  deadlines_.Cancel(kIdleDeadline);
  if (ec) return Abort();
  buffer_.commit(n);
  if (requests_started_ > 1) deadlines_.Arm(kReadDeadline, core_->settings.read_timeout, *this);
  ReadHeader();
}

template <class Stream>
void Http1Connection<Stream>::ReadHeader() {
  idle_ = false;
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                             size_t) { self->OnHeader(ec); });
}

template <class Stream>
void Http1Connection<Stream>::OnHeader(const boost::system::error_code& ec) {
  // Has to come before IsParseError(), which would also match this code and answer 400.
  if (ec == bhttp::error::header_limit) return Reject("431 Request Header Fields Too Large");
  if (IsParseError(ec)) return Reject("400 Bad Request");
  if (ec) return Abort();
  // Covers the body, the handler and the response together: with a timeout of 10 s, a body that
  // takes 4 s to arrive leaves 6 s for the rest.
  deadlines_.Arm(kWriteDeadline, core_->settings.write_timeout, *this);

  const Request& request = parser_->request();
  if (request.version != 10 && request.version != 11) return Reject("400 Bad Request");
  // HTTP/1.1 requires exactly one Host field, so none or two are refused; HTTP/1.0 may omit it.
  if (request.version == 11 && parser_->host_fields() != 1) return Reject("400 Bad Request");
  // A request without a body, such as a plain GET, is complete here and skips both the interim
  // answer and the body read.
  if (parser_->is_done()) return OnBody({});

  if (request.version == 11 && EqualsIgnoreCase(request.headers.Get("Expect"), "100-continue")) {
    // The client may hold its body back until it sees this, so the body read starts after the
    // write. The size leaves out the array's terminating NUL.
    asio::async_write(
        stream_, asio::buffer(kContinue, sizeof(kContinue) - 1),
        [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
          if (ec) return self->Abort();
          self->ReadBody();
        });
    return;
  }
  ReadBody();
}

template <class Stream>
void Http1Connection<Stream>::ReadBody() {
  bhttp::async_read(stream_, buffer_, *parser_,
                    [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
                      self->OnBody(ec);
                    });
}

template <class Stream>
void Http1Connection<Stream>::OnBody(const boost::system::error_code& ec) {
  if (IsParseError(ec)) return Reject("400 Bad Request");
  if (ec) return Abort();
  deadlines_.Cancel(kReadDeadline);
  ServeRequest();
}

template <class Stream>
void Http1Connection<Stream>::ServeRequest() {
  // Has to be read before the parser is destroyed; the request's own data lives on in request_.
  bool wants_keep_alive = parser_->keep_alive();
  parser_.reset();
  request_.remote_address = remote_;

  try {
    // Runs synchronously on the connection's executor, and nothing is sent before it returns. A
    // handler that throws thus leaves no partial response, just a closed connection.
    core_->settings.handler->ServeHTTP(writer_, request_);
  } catch (const std::exception& e) {
    log::Printf("http: panic serving %s: %s", remote_.c_str(), e.what());
    return Abort();
  } catch (...) {
    log::Printf("http: panic serving %s: unknown exception", remote_.c_str());
    return Abort();
  }

  bool keep_alive = core_->settings.keep_alive && !draining_ && !core_->shutting_down &&
                    wants_keep_alive &&
                    !EqualsIgnoreCase(writer_.HeaderFields().Get("Connection"), "close");
  bool with_body = SerializeResponseHead(writer_, request_, keep_alive, head_);
  // The buffers only refer to head_ and the writer's body, so both must stay unchanged until
  // OnWritten(). Sending them in one write avoids copying the body behind the head.
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head_), with_body ? asio::buffer(writer_.BodyBytes()) : asio::const_buffer()};
  asio::async_write(
      stream_, buffers,
      [self = this->shared_from_this(), keep_alive](const boost::system::error_code& ec, size_t) {
        self->OnWritten(ec, keep_alive);
      });
}

template <class Stream>
void Http1Connection<Stream>::OnWritten(const boost::system::error_code& ec, bool keep_alive) {
  deadlines_.Cancel(kWriteDeadline);
  if (ec) return Abort();
  // draining_ is tested again because the shutdown may have begun while the response was being
  // written.
  if (!keep_alive || draining_) return CloseGracefully();
  WaitForRequest();
}

template <class Stream>
void Http1Connection<Stream>::Reject(const char* status_text) {
  // Kept in a member because the write refers to its bytes until it completes.
  fixed_ = FixedAnswer(status_text);
  deadlines_.Arm(kWriteDeadline, core_->settings.write_timeout, *this);
  asio::async_write(stream_, asio::buffer(fixed_),
                    [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
                      self->deadlines_.Cancel(kWriteDeadline);
                      if (ec) return self->Abort();
                      self->CloseGracefully();
                    });
}

template <class Stream>
void Http1Connection<Stream>::CloseGracefully() {
  deadlines_.Cancel(kReadDeadline);
  deadlines_.Arm(kWriteDeadline, kLingerTime, *this);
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
  // Discards what arrived, so the buffer does not grow. The loop ends with the read error that
  // follows the peer's close or the linger deadline.
  buffer_.clear();
  Socket().async_read_some(
      buffer_.prepare(kFirstReadSize),
      [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
        if (ec) return self->Abort();
        self->Drain();
      });
}

template <class Stream>
void Http1Connection<Stream>::Abort() {
  // Closing makes pending operations fail, and their handlers call Abort() again; this check ends
  // those calls.
  if (closed_) return;
  closed_ = true;
  deadlines_.CancelAll();
  boost::system::error_code ignored;
  Socket().close(ignored);
}

// The member bodies are visible only here, so another stream type would need its own line, besides
// the extern declaration in the header.
template class Http1Connection<PlainStream>;
template class Http1Connection<TlsStream>;

}  // namespace tandor::http
