#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/api/cancellation.h"
#include "text/ascii.h"

// The HTTP handler interface that everything above the network layer sees. It names no network
// library, so the whole API pipeline can be driven in-process with plain values.
namespace tandor::http {

struct HeaderField {
  std::string name;
  std::string value;
};

// Header fields in arrival order; names compare without regard to ASCII letter case.
class Headers {
 public:
  // The first value of the field, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  const std::vector<HeaderField>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }
  // Keeps the storage of the removed fields for later Adds, so that a connection reusing one
  // request and one response for each of its requests allocates no field storage.
  void Clear();

 private:
  std::vector<HeaderField> fields_;
  std::vector<HeaderField> spare_;
};

using text::EqualsIgnoreCase;

// Per-request data that an upper layer attaches while the request passes through it (the router
// attaches the matched route). Not owned by the request: it lives while the handler call runs.
class RequestAttachment {
 public:
  virtual ~RequestAttachment() = default;
};

struct Request {
  std::string method;  // as sent, for example "GET" or "get"
  std::string target;  // the raw request target, for example "/a%2Fb?x=1"
  std::string path;    // the escaped path: the target without its query
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1, 20 for HTTP/2
  Headers headers;
  // The declared Content-Length, or -1 when the request carried none (chunked, HTTP/2 data).
  int64_t content_length = -1;
  std::string body;  // the whole request body, read before the handler runs
  std::string remote_address;
  // The subject of the client's certificate, as RFC 2253 text, under mutual TLS; else empty.
  std::string client_subject;
  // When the request's first bytes arrived (as the connection already knew: no clock is read).
  std::chrono::steady_clock::time_point received_at;
  const RequestAttachment* attachment = nullptr;
  // Set for a request whose handler may wait (deferred work): cancelled when its
  // stream is reset, its client goes away or the shutdown's deadline passes.
  CancellationPtr cancellation;

  // No one waits for the answer any more; a handler that waits may give up.
  bool Cancelled() const { return cancellation != nullptr && cancellation->Cancelled(); }
  // A request has a body when its Content-Length is above 0; with a Content-Length of 0 it has
  // none; without one it has a body exactly when at least one byte arrived.
  bool HasBody() const { return content_length > 0 || (content_length < 0 && !body.empty()); }
};

class ResponseWriter;

// The rest of a response that may block (a device store, a lock, another process), which a
// handler leaves with ResponseWriter::Defer. A server has its blocking pool run it, where a wait
// cannot hold up the event loop for long (http/runtime/blocking_pool.h), then finishes it back on
// the loop and sends the response.
class BlockingWork {
 public:
  virtual ~BlockingWork() = default;
  // The part that may wait: writes the response into `w`, or keeps what Finish
  // needs; `r` is the request the handler deferred. Runs once.
  virtual void Run(ResponseWriter& w, Request& r) = 0;
  // Back on the loop once Run has returned (not after it threw): writes what Run kept. Writing
  // there keeps the response's memory and the request's in the loop's cache, so the pool's
  // threads touch only what the handler itself needs. Runs once.
  virtual void Finish(ResponseWriter& /*w*/, Request& /*r*/) {}
};

// What a writer does with work a handler defers.
enum class Deferral {
  kRunAtOnce,  // inside Defer: for writers that no server sends, such as a test's
  kHandOver,   // keep it for the server, whose blocking pool runs it (TakeDeferred)
};

// Collects the response; the server sends it after the handler returns, or after the work the
// handler deferred has run.
class ResponseWriter {
 public:
  // Set by the server for the writers it sends; kRunAtOnce otherwise.
  void SetDeferral(Deferral deferral) { deferral_ = deferral; }

  // Leaves the whole response to `work`, which `r` must outlive; the handler writes nothing
  // itself, before or after.
  void Defer(std::unique_ptr<BlockingWork> work, Request& r) {
    if (deferral_ == Deferral::kRunAtOnce) {
      work->Run(*this, r);
      return work->Finish(*this, r);
    }
    deferred_ = std::move(work);
  }
  // The work a handler left, for the server to run; null when the handler answered itself.
  std::unique_ptr<BlockingWork> TakeDeferred() { return std::move(deferred_); }
  bool HasDeferred() const { return deferred_ != nullptr; }

  Headers& Header() { return headers_; }
  // The first call fixes the status; later calls are ignored.
  void WriteHeader(int status) {
    if (status_ == 0) status_ = status;
  }
  // Writing body bytes fixes the status at 200 unless one was written before.
  void Write(std::string_view bytes) {
    WriteHeader(200);
    Own().append(bytes);
  }
  // Writes bytes that stay unchanged, and alive, for as long as the handler that writes them (an
  // embedded document, a page built at start-up): the response refers to them instead of holding
  // a copy.
  void WriteStatic(std::string_view bytes) {
    WriteHeader(200);
    if (static_body_.empty() && body_.empty()) {
      static_body_ = bytes;
    } else {
      Own().append(bytes);
    }
  }
  // The body as a string of its own, copying static bytes into it first.
  std::string& Body() { return Own(); }
  // Hands the body over for sending: a body of its own moves into storage. The view covers the
  // body either way, as long as storage lives.
  std::string_view ReleaseBody(std::string& storage) {
    if (!static_body_.empty()) return std::exchange(static_body_, {});
    storage = std::move(body_);
    body_.clear();
    return storage;
  }
  // Ready for the next response on the same connection; a large body is given back.
  void Reset();

  int Status() const { return status_ == 0 ? 200 : status_; }
  const Headers& HeaderFields() const { return headers_; }
  std::string_view BodyBytes() const { return static_body_.empty() ? body_ : static_body_; }

 private:
  std::string& Own() {
    if (!static_body_.empty()) body_.assign(std::exchange(static_body_, {}));
    return body_;
  }

  int status_ = 0;
  Headers headers_;
  std::string body_;
  std::string_view static_body_;  // a body written by WriteStatic; body_ is empty meanwhile
  Deferral deferral_ = Deferral::kRunAtOnce;
  std::unique_ptr<BlockingWork> deferred_;
};

// Writes a refusal of the HTTP layer's own (413, 503) in the API's error format, which the
// layers above know: status, content type and body.
using ErrorWriter = std::function<void(ResponseWriter& w, int status, std::string_view message)>;

class Handler {
 public:
  virtual ~Handler() = default;
  // Called concurrently from serving threads: implementations keep no mutable shared state.
  virtual void ServeHTTP(ResponseWriter& w, Request& r) const = 0;
};

using HandlerPtr = std::shared_ptr<const Handler>;

// Lets a plain function serve as a handler.
class HandlerFunc final : public Handler {
 public:
  using Fn = std::function<void(ResponseWriter&, Request&)>;
  explicit HandlerFunc(Fn fn) : fn_(std::move(fn)) {}
  void ServeHTTP(ResponseWriter& w, Request& r) const override { fn_(w, r); }

 private:
  Fn fn_;
};

inline HandlerPtr MakeHandler(HandlerFunc::Fn fn) {
  return std::make_shared<HandlerFunc>(std::move(fn));
}

}  // namespace tandor::http
