#include "http/engine/http1_session.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "http/engine/access_log.h"
#include "http/engine/body_limit.h"
#include "http/engine/guarded_serve.h"
#include "http/engine/http1_response.h"
#include "log/log.h"

namespace tandor::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The header parser counts in 32 bits; a head that large is refused as too large.
constexpr uint64_t kMaxParserView = std::numeric_limits<uint32_t>::max() - 1;
// A declared length is only a hint: a lying peer must not make us allocate it up front.
constexpr uint64_t kMaxReserve = 64 << 10;
constexpr size_t kKeepBody = 16 << 10;

// Empties a served request for the next one on the connection, keeping the storage of its
// strings; a large body is given back.
void ClearForReuse(Request& request) {
  request.method.clear();
  request.target.clear();
  request.path.clear();
  request.version = 11;
  request.headers.Clear();
  request.content_length = -1;
  request.body.clear();
  if (request.body.capacity() > kKeepBody) std::string().swap(request.body);
  request.attachment = nullptr;
  request.cancellation = nullptr;
}

}  // namespace

Http1Session::Http1Session(const ServerSettings& settings, std::string remote_address,
                           SessionClock::time_point now, SessionHost host)
    : settings_(settings),
      header_limit_(settings.HeaderAllowance()),
      server_draining_(host.draining),
      connection_cancellation_(std::make_shared<Cancellation>(std::move(host.cancellation))),
      deferral_(host.deferral),
      read_from_(now) {
  request_.remote_address = std::move(remote_address);
  writer_.SetDeferral(deferral_);
}

Http1Session::~Http1Session() { GiveBackMemory(); }

void Http1Session::TakeMemory(uint64_t n) {
  if (settings_.request_memory == nullptr) return;
  settings_.request_memory->Take(n);
  memory_taken_ += n;
}

void Http1Session::GiveBackMemory() {
  if (memory_taken_ == 0) return;
  settings_.request_memory->Give(memory_taken_);
  memory_taken_ = 0;
}

asio::mutable_buffer Http1Session::ReadSpace() {
  if (state_ == State::kClosing || state_ == State::kClosed) {
    buffer_.clear();  // what a closing connection reads is dropped
    return buffer_.prepare(kReadBufferPage);
  }
  if (Idle()) {
    // A buffer grown by a large request is not kept for the next one.
    if (buffer_.capacity() > kReadBufferPage) buffer_.shrink_to_fit();
    return buffer_.prepare(kReadBufferPage);
  }
  size_t room = buffer_.capacity() - buffer_.size();
  return buffer_.prepare(std::clamp<size_t>(room, 512, 64 << 10));
}

void Http1Session::Received(size_t n, SessionClock::time_point now) {
  buffer_.commit(n);
  if (state_ == State::kClosing || state_ == State::kClosed) return buffer_.clear();
  Process(now);
}

std::array<asio::const_buffer, 2> Http1Session::Output() const {
  switch (pending_) {
    case Pending::kNothing:
      break;
    case Pending::kContinue:
      return {asio::buffer(kContinue), asio::const_buffer()};
    case Pending::kHead:
      return {asio::buffer(head_), asio::const_buffer()};
    case Pending::kHeadAndBody:
      return {asio::buffer(head_), asio::buffer(writer_.BodyBytes())};
  }
  return {};
}

void Http1Session::Written(SessionClock::time_point now) {
  pending_ = Pending::kNothing;
  if (state_ == State::kContinue) {
    state_ = State::kBody;
    return Process(now);
  }
  if (state_ != State::kWriting) return;
  ClearForReuse(request_);
  GiveBackMemory();
  writer_.Reset();
  first_request_ = false;
  read_from_ = now;
  state_ = draining_ ? State::kClosing : State::kAwaitingRequest;
  Process(now);  // a pipelined request may be waiting
}

void Http1Session::Shutdown() {
  draining_ = true;
  if (Idle()) state_ = State::kClosed;
}

SessionDeadline Http1Session::Deadline() const {
  using Kind = SessionDeadline::Kind;
  auto read = SessionDeadline::After(Kind::kRead, read_from_, settings_.read_timeout);
  auto write = SessionDeadline::After(Kind::kWrite, write_from_, settings_.write_timeout);
  switch (state_) {
    case State::kAwaitingRequest:
      if (first_request_) return read;
      return SessionDeadline::After(Kind::kIdle, read_from_, settings_.IdleTimeout());
    case State::kHeader:
      return read;
    case State::kBody:
      if (WaitsForMemory()) {
        read = SessionDeadline::Earlier(read, {Kind::kRetry, now_ + kRequestMemoryRetry});
      }
      return SessionDeadline::Earlier(read, write);
    case State::kContinue:
      return SessionDeadline::Earlier(read, write);
    case State::kHandling:  // the response is due, computed or not
    case State::kWriting:
      return write;
    case State::kClosing:
      return pending_ == Pending::kNothing ? SessionDeadline{} : write;
    case State::kClosed:
      break;
  }
  return {};
}

void Http1Session::Expire(SessionClock::time_point now) {
  now_ = now;
  SessionDeadline deadline = Deadline();
  // A retry is no timeout: reading resumes once the memory has room (WantsRead).
  if (!deadline.Passed(now) || deadline.kind == SessionDeadline::Kind::kRetry) return;
  if (state_ != State::kHandling) {
    state_ = State::kClosed;
    return;
  }
  // Nothing of the answer has gone out: the client hears why, under a write time of its own;
  // the handler's late answer is dropped (Completed).
  connection_cancellation_->Cancel();
  write_from_ = now;
  writer_.Reset();
  WriteHandlerTimeout(settings_.write_error, writer_);
  keep_alive_ = false;
  Respond();
}

void Http1Session::Process(SessionClock::time_point now) {
  now_ = now;
  for (;;) {
    switch (state_) {
      case State::kAwaitingRequest:
        if (buffer_.size() == 0) return;
        // The first request's time counts from the connection's start.
        if (!first_request_) read_from_ = now;
        request_.received_at = now;
        BeginRequest();
        state_ = State::kHeader;
        break;
      case State::kHeader:
        if (!ReadHead()) return;
        write_from_ = now;
        if (state_ == State::kHeader) AcceptHead();
        break;
      case State::kBody:
        if (!ReadBody()) return;
        if (state_ == State::kBody) Serve();
        break;
      default:
        return;
    }
  }
}

void Http1Session::BeginRequest() {
  parser_.emplace(request_);
  chunked_.reset();
  head_bytes_ = 0;
  framing_ = Framing::kNone;
  body_left_ = 0;
}

bool Http1Session::ReadHead() {
  // The parser sees at most what is left of the limit, so a head is refused exactly when it is
  // longer than the limit, however it was split into reads.
  auto data = buffer_.data();
  uint64_t room = std::min(header_limit_ - head_bytes_, kMaxParserView);
  size_t view = static_cast<size_t>(std::min<uint64_t>(data.size(), room));
  boost::system::error_code ec;
  size_t used = view == 0 ? 0 : parser_->put(asio::buffer(data.data(), view), ec);
  buffer_.consume(used);
  head_bytes_ += used;
  if (view == 0 || ec == bhttp::error::need_more) {
    if (view < room) return false;
    Refuse("431 Request Header Fields Too Large");
    return true;
  }
  if (ec == bhttp::error::header_limit) {
    Refuse("431 Request Header Fields Too Large");
  } else if (ec) {
    Refuse("400 Bad Request");
  }
  return ec || parser_->is_header_done();
}

void Http1Session::AcceptHead() {
  Request& r = request_;
  if (r.version != 10 && r.version != 11) return Refuse("400 Bad Request");
  // RFC 9112 3.2: HTTP/1.1 needs exactly one Host; none may carry an invalid value.
  int hosts = parser_->host_fields();
  if (hosts > 1 || (r.version == 11 && hosts == 0) || !IsValidHost(r.headers.Get("Host"))) {
    return Refuse("400 Bad Request");
  }
  // RFC 9112 6.3: Transfer-Encoding overrides Content-Length; without chunked as its final
  // coding the end of the body cannot be known, so nothing after it can be trusted.
  if (parser_->transfer_codings().present()) {
    switch (parser_->transfer_codings().Verdict()) {
      case TransferCoding::kNotFinal:
      case TransferCoding::kRepeated:
        return Refuse("400 Bad Request");
      case TransferCoding::kUnsupported:
        return Refuse("501 Not Implemented");
      case TransferCoding::kChunked:
        break;
    }
    if (settings_.request_memory != nullptr && settings_.request_memory->Full()) {
      return RefuseBusy();
    }
    framing_ = Framing::kChunked;
    chunked_.emplace(header_limit_ - head_bytes_);  // the trailer counts against the limit
  } else if (auto length = parser_->content_length()) {
    if (*length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Refuse("400 Bad Request");
    }
    if (*length > static_cast<uint64_t>(settings_.max_body_bytes)) return RefuseBody();
    // The whole declared body is counted up front, so that it never waits half read.
    if (settings_.request_memory != nullptr && *length > 0) {
      if (!settings_.request_memory->TryTake(*length)) return RefuseBusy();
      memory_taken_ = *length;
    }
    framing_ = Framing::kLength;
    body_left_ = *length;
    r.content_length = static_cast<int64_t>(*length);
    r.body.reserve(static_cast<size_t>(std::min(*length, kMaxReserve)));
  }
  // RFC 9112 6.1: a Transfer-Encoding on HTTP/1.0 is faulty framing, whatever it says: the
  // connection closes after the response.
  keep_alive_ = parser_->keep_alive() && !(framing_ == Framing::kChunked && r.version == 10);
  parser_.reset();

  bool has_body = framing_ == Framing::kChunked || body_left_ > 0;
  if (has_body && r.version == 11 && EqualsIgnoreCase(r.headers.Get("Expect"), "100-continue")) {
    pending_ = Pending::kContinue;
    state_ = State::kContinue;
    return;
  }
  state_ = State::kBody;
}

bool Http1Session::ReadBody() {
  auto data = buffer_.data();
  std::string_view in(static_cast<const char*>(data.data()), data.size());
  switch (framing_) {
    case Framing::kNone:
      return true;
    case Framing::kLength: {
      size_t n = static_cast<size_t>(std::min<uint64_t>(body_left_, in.size()));
      request_.body.append(in.data(), n);
      buffer_.consume(n);
      body_left_ -= n;
      return body_left_ == 0;
    }
    case Framing::kChunked: {
      if (WaitsForMemory()) return false;
      size_t used = 0;
      size_t before = request_.body.size();
      ChunkedDecoder::Result result = chunked_->Decode(in, request_.body, used);
      buffer_.consume(used);
      TakeMemory(request_.body.size() - before);
      // Counted as it is decoded: it passes the maximum by at most one read.
      if (request_.body.size() > static_cast<uint64_t>(settings_.max_body_bytes)) {
        RefuseBody();
        return true;
      }
      switch (result) {
        case ChunkedDecoder::Result::kNeedMore:
          return false;
        case ChunkedDecoder::Result::kDone:
          return true;
        case ChunkedDecoder::Result::kBadChunk:
          Refuse("400 Bad Request");
          return true;
        case ChunkedDecoder::Result::kTrailerTooLarge:
          Refuse("431 Request Header Fields Too Large");
          return true;
      }
    }
  }
  return true;
}

void Http1Session::Serve() {
  if (!ServeGuarded(*settings_.handler, writer_, request_, "http")) {
    state_ = State::kClosed;
    return;
  }
  if (std::unique_ptr<BlockingWork> work = writer_.TakeDeferred()) {
    // One request at a time, and a connection cancelled serves no other: the request's flag is
    // the connection's.
    request_.cancellation = connection_cancellation_;
    watching_client_ = false;
    deferred_ = std::make_unique<DeferredExchange>(0, "http", std::move(request_),
                                                   std::move(writer_), std::move(work));
    state_ = State::kHandling;
    return;
  }
  Respond();
}

void Http1Session::Completed(DeferredExchangePtr done, SessionClock::time_point now) {
  if (state_ != State::kHandling) return;
  now_ = now;
  request_ = std::move(done->request);
  writer_ = std::move(done->response);
  writer_.SetDeferral(deferral_);
  if (!done->served) {
    state_ = State::kClosed;
    return;
  }
  Respond();
}

void Http1Session::Respond() {
  draining_ = draining_ || (server_draining_ != nullptr && server_draining_->load());
  bool keep_alive = keep_alive_ && settings_.keep_alive && !draining_ &&
                    !EqualsIgnoreCase(writer_.HeaderFields().Get("Connection"), "close");
  ResponseHead head = SerializeResponseHead(writer_, request_, keep_alive, head_);
  if (head == ResponseHead::kInvalid) {
    log::Printf("http: invalid response to %s: status %d", request_.remote_address.c_str(),
                writer_.Status());
    return Refuse("500 Internal Server Error");
  }
  pending_ = head == ResponseHead::kWithBody ? Pending::kHeadAndBody : Pending::kHead;
  state_ = keep_alive ? State::kWriting : State::kClosing;
}

void Http1Session::RefuseBody() {
  std::string().swap(request_.body);
  GiveBackMemory();
  writer_.Reset();
  WriteBodyTooLarge(settings_.write_error, writer_, settings_.max_body_bytes);
  LogAccess(request_, writer_);
  parser_.reset();
  chunked_.reset();
  keep_alive_ = false;  // the rest of the body is not read, so nothing after it can be trusted
  Respond();
}

void Http1Session::RefuseBusy() {
  GiveBackMemory();
  writer_.Reset();
  WriteServerBusy(settings_.write_error, writer_);
  LogAccess(request_, writer_);
  parser_.reset();
  chunked_.reset();
  keep_alive_ = false;  // the body is not read, so nothing after it can be trusted
  Respond();
}

void Http1Session::Refuse(const char* status_text) {
  head_ = FixedAnswer(status_text);
  pending_ = Pending::kHead;
  parser_.reset();
  chunked_.reset();
  state_ = State::kClosing;
}

}  // namespace tandor::http
