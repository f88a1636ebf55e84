#include "http/engine/h2_session.h"

#include "http/engine/access_log.h"
#include "http/engine/body_limit.h"
#include "http/engine/guarded_serve.h"
#include "http/engine/h2_decode_allowance.h"
#include "http/engine/h2_frame_meter.h"
#include "http/engine/h2_memory.h"
#include "http/engine/h2_request_account.h"
#include "http/engine/h2_reset_allowance.h"
#include "http/engine/http_date.h"
#include "http/engine/read_buffer.h"
#include "http/engine/response_head.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "text/ascii.h"

// The CONTINUATION-flood fix limits a header block to a HEADERS frame and 8 CONTINUATION frames,
// about 147 KB: a block within a larger header limit would then close the connection instead of
// being served (or answered 431). Debian's 1.52 carries the fix and exports the setter without
// declaring it; later versions declare it. Weak, so a library without the fix (and so without the
// limit) still links.
extern "C" void nghttp2_option_set_max_continuations(nghttp2_option* option, size_t val)
    __attribute__((weak));

namespace tandor::http {
namespace {

constexpr uint32_t kMaxConcurrentStreams = 250;
// The frame size that peers split header blocks by (nghttp2 clients always do, whatever we allow).
constexpr int64_t kDefaultFrameSize = 16384;
constexpr size_t kDefaultMaxContinuations = 8;
constexpr std::string_view kHeaderTooLargeBody = "431 Request Header Fields Too Large";
// The opaque data of the PING that follows the shutdown notice; its ACK brings the final GOAWAY.
constexpr uint8_t kShutdownPing[8] = {'s', 'h', 'u', 't', 'd', 'o', 'w', 'n'};

void ReleaseIfLarge(std::string& bytes) {
  if (bytes.capacity() > kReadBufferPage) std::string().swap(bytes);
}

struct PageFree {
  void operator()(void* page) const { FreePage(page); }
};

nghttp2_nv Field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

struct Stream {
  Request request;
  std::string authority;
  std::string cookies;  // HTTP/2 may split Cookie into several fields; HTTP/1 expects one
  bool header_too_large = false;
  bool complete = false;  // END_STREAM received
  // The body was refused (413, 431, or the stream refused or reset): what still arrives is
  // dropped.
  bool body_refused = false;
  // The response body not sent yet: a view of the handler's static bytes or of response_storage,
  // read as the peer's window allows, so a stream holds no copy of data the peer cannot take.
  std::string_view unsent;
  std::string response_storage;
  // The request is read from its HEADERS until END_STREAM; its response must move at least
  // once per write timeout.
  SessionClock::time_point read_from;
  SessionClock::time_point write_from;
  bool responding = false;
  bool expired = false;
  CancellationPtr cancellation;  // while its deferred work runs
  bool in_handler = false;       // its deferred work has not come back yet
};

// The stream identifiers closed before their request was complete: a peer may still send
// trailers there before it learns of the reset, and those must be ignored (RFC 9113, 5.1). Kept
// as ranges of identifiers; past kMaxRanges the two closest merge, so the memory stays fixed and
// a merged range only ignores more, never ends a connection that should go on.
class ResetRanges {
 public:
  static constexpr size_t kMaxRanges = 64;

  void Add(int32_t id) {
    auto at = std::lower_bound(ranges_.begin(), ranges_.end(), id,
                               [](const Range& r, int32_t v) { return r.last < v; });
    if (at != ranges_.end() && at->first <= id) return;
    // Client streams are odd: a neighbour is two away.
    bool joins_before = at != ranges_.begin() && std::prev(at)->last + 2 >= id;
    bool joins_after = at != ranges_.end() && at->first - 2 <= id;
    if (joins_before && joins_after) {
      std::prev(at)->last = at->last;
      ranges_.erase(at);
    } else if (joins_before) {
      std::prev(at)->last = id;
    } else if (joins_after) {
      at->first = id;
    } else {
      ranges_.insert(at, Range{id, id});
      if (ranges_.size() > kMaxRanges) MergeClosest();
    }
  }
  bool Has(int32_t id) const {
    auto at = std::lower_bound(ranges_.begin(), ranges_.end(), id,
                               [](const Range& r, int32_t v) { return r.last < v; });
    return at != ranges_.end() && at->first <= id;
  }

 private:
  struct Range {
    int32_t first;
    int32_t last;
  };
  void MergeClosest() {
    size_t best = 0;
    for (size_t i = 1; i + 1 < ranges_.size(); ++i) {
      if (ranges_[i + 1].first - ranges_[i].last < ranges_[best + 1].first - ranges_[best].last) {
        best = i;
      }
    }
    ranges_[best].last = ranges_[best + 1].last;
    ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  std::vector<Range> ranges_;
};

// Where a graceful close stands: the notice (GOAWAY naming 2^31-1, then a PING) lets requests the
// peer sent meanwhile still arrive; the final GOAWAY, sent once the PING's ACK is back, names the
// last stream that will be served.
enum class Closing { kOpen, kNoticeSent, kFinalSent };

}  // namespace

struct H2Session::Impl {
  explicit Impl(const ServerSettings& settings)
      : header_list_limit(static_cast<int64_t>(settings.HeaderAllowance())),
        decoding(settings.HeaderAllowance()),
        account({.header_allowance = settings.HeaderAllowance(),
                 .body_budget = H2BodyBudget(settings.max_body_bytes),
                 .max_body = static_cast<uint64_t>(settings.max_body_bytes),
                 .stream_window = NGHTTP2_INITIAL_WINDOW_SIZE},
                settings.request_memory) {}

  HandlerPtr handler;
  ErrorWriter write_error;
  Deferral deferral = Deferral::kRunAtOnce;
  CancellationPtr connection_cancellation;  // what deferred requests descend from
  // Not yet taken by the connection, oldest first. A vector: an empty std::deque allocates
  // about 600 bytes, which every idle connection would keep.
  std::vector<DeferredExchangePtr> deferred;
  std::string remote_address;
  std::string client_subject;
  int64_t header_list_limit = 0;
  nghttp2_session* session = nullptr;
  std::unordered_map<int32_t, std::unique_ptr<Stream>> streams;
  std::vector<int32_t> complete;  // requests whose END_STREAM arrived in the current Receive
  int32_t highest_opened = 0;     // the highest stream identifier a request opened
  ResetRanges reset_streams;
  H2FrameMeter frame_meter;
  H2DecodeAllowance decoding;
  H2RequestAccount account;
  H2ResetAllowance resets;
  int64_t max_body = kDefaultMaxBodyBytes;
  Closing closing = Closing::kOpen;
  // The final GOAWAY goes out by then even if the PING's ACK never comes.
  SessionClock::time_point final_goaway_at = SessionClock::time_point::max();
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::chrono::nanoseconds idle_timeout{0};
  SessionClock::time_point now;   // of the bytes being received or sent
  std::string* output = nullptr;  // what TakeOutput is filling, and up to where
  size_t output_up_to = 0;
  SessionClock::time_point idle_since;  // the last stream closed
  std::unique_ptr<char, PageFree> read_page{static_cast<char*>(AllocatePage())};
  std::string pending;  // taken from the protocol, not yet in a batch
  std::string writing;  // the batch being written
  // The first failure, the session's one state word for it: what is left to send goes out, then
  // the connection closes. Once the library itself has failed (Broken), nothing more is asked of
  // it.
  H2Failure failure = H2Failure::kNone;
  bool Broken() const { return failure == H2Failure::kSession || failure == H2Failure::kProtocol; }
  void Fail(H2Failure why) {
    if (failure == H2Failure::kNone) failure = why;
  }

  [[nodiscard]] H2Failure Receive(std::string_view bytes);
  // Appends whole frames to `out` until it holds `up_to` bytes or more; what is left stays queued
  // by reference for the next call.
  [[nodiscard]] H2Failure TakeOutput(std::string& out, size_t up_to);
  // Takes the next batch's worth of output, unless the connection has failed; every entry
  // point ends here, so the streams reset meanwhile are cancelled here too.
  void Take() {
    CancelReset();
    if (failure != H2Failure::kNone) return;
    Fail(TakeOutput(pending, H2Session::kOutputBatch));
  }
  void BeginShutdown();

  // The requests whose streams were reset since the last entry point, cancelled together once
  // the whole read is processed, youngest first: a handler woken by its cancellation frees a
  // pool thread, which must not take up a request whose reset is in the same read.
  std::vector<std::pair<int32_t, CancellationPtr>> reset;
  void CancelReset() {
    if (reset.empty()) return;
    std::sort(reset.begin(), reset.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [id, cancellation] : reset) cancellation->Cancel();
    reset.clear();
  }

  bool WantsRead() const { return !Broken() && nghttp2_session_want_read(session) != 0; }
  bool WantsWrite() const { return session != nullptr && nghttp2_session_want_write(session) != 0; }
  bool Done() const { return Broken() || (!WantsRead() && !WantsWrite()); }

  // When the stream's request must have been read, or its response have moved again.
  SessionDeadline Due(const Stream& stream) const {
    using Kind = SessionDeadline::Kind;
    if (stream.responding)
      return SessionDeadline::After(Kind::kWrite, stream.write_from, write_timeout);
    return SessionDeadline::After(Kind::kRead, stream.read_from, read_timeout);
  }

  Stream* Find(int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  // Ends the connection with a GOAWAY carrying the code; the rest of the input is ignored.
  void Terminate(uint32_t code, H2Failure why) {
    if (failure != H2Failure::kNone) return;
    failure = why;
    nghttp2_session_terminate_session(session, code);
  }

  // Every stream that ends in a reset, sent or received, spends the allowance.
  void CountReset() {
    if (!resets.Take(now)) {
      Terminate(NGHTTP2_ENHANCE_YOUR_CALM, H2Failure::kTooManyResets);
    }
  }

  // Reopens the stream windows the account allows now: after every change of what the streams
  // hold, so that a body waiting for room moves on as soon as there is some.
  void ApplyGrants() {
    for (const H2RequestAccount::Grant& grant : account.Grants()) {
      nghttp2_session_consume_stream(session, grant.id, grant.bytes);
    }
  }

  // The stream's request is answered or gone: what it held is given back.
  void Release(int32_t id, Stream& stream) {
    std::string().swap(stream.request.body);
    account.Release(id);
    ApplyGrants();
  }

  // Refused before any handler saw it (REFUSED_STREAM: the peer may send it again), its fields
  // and body dropped.
  void RefuseStream(int32_t id, Stream& stream) {
    stream.body_refused = true;
    stream.request = Request{};
    account.DropBody(id);
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
  }

  void RefuseBody(int32_t id, Stream& stream);
  // Past its deadline: a request still in its handler is answered 503 (nothing of its answer
  // has gone out yet), any other stream is reset; the late answer, if any, is dropped.
  void Overdue(int32_t id, Stream& stream);
  // The header list passed the allowance: the fixed 431 answer, at once.
  void RefuseHeaders(int32_t id, Stream& stream);

  void SubmitFinalGoaway() {
    closing = Closing::kFinalSent;
    nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session), NGHTTP2_NO_ERROR,
                          nullptr, 0);
  }

  // A header block on a stream identifier below one already opened starts no stream: that
  // identifier is closed (RFC 9113, 5.1.1), so unless it is an open stream's trailers, or those of
  // a stream just reset, the peer has broken the protocol.
  void CheckHeadersStream(int32_t id) {
    if (id > highest_opened || Find(id) != nullptr || reset_streams.Has(id)) return;
    Terminate(NGHTTP2_PROTOCOL_ERROR, H2Failure::kClosedStreamHeaders);
  }

  void Serve(int32_t id, Stream& stream);
  // Sends what the handler wrote, or resets the stream of a handler that threw.
  void Finish(int32_t id, Stream& stream, bool served, ResponseWriter& w, bool head);
  void RespondFixed(int32_t id, Stream& stream, int status, std::string_view text, bool head);
  void Respond(int32_t id, Stream& stream, int status, const Headers& headers,
               std::string_view body, bool head);

  static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
    if (hd->type == NGHTTP2_HEADERS) static_cast<Impl*>(user)->CheckHeadersStream(hd->stream_id);
    return 0;
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->failure != H2Failure::kNone) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      int32_t id = frame->hd.stream_id;
      self->highest_opened = std::max(self->highest_opened, id);
      self->decoding.RequestBegun();
      auto stream = std::make_unique<Stream>();
      stream->request.version = 20;
      stream->request.remote_address = self->remote_address;
      stream->request.client_subject = self->client_subject;
      stream->read_from = self->now;
      stream->request.received_at = self->now;
      bool with_body = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0;
      bool admitted = self->account.Open(id, with_body);
      Stream& opened = *(self->streams[id] = std::move(stream));
      if (!admitted) self->RefuseStream(id, opened);
    }
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name_data,
                      size_t name_len, const uint8_t* value_data, size_t value_len, uint8_t,
                      void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->failure != H2Failure::kNone) return NGHTTP2_ERR_PAUSE;
    // The size measure of SETTINGS_MAX_HEADER_LIST_SIZE (RFC 9113, 6.5.2).
    uint64_t size = name_len + value_len + 32;
    if (!self->decoding.Spend(size)) {
      self->Terminate(NGHTTP2_ENHANCE_YOUR_CALM, H2Failure::kHeaderFlood);
      return NGHTTP2_ERR_PAUSE;  // no more decoding of what this read holds
    }
    int32_t id = frame->hd.stream_id;
    Stream* stream = self->Find(id);
    // Trailers (a second header block) carry nothing the handler interface has room for.
    if (stream == nullptr || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    switch (self->account.AddHeader(id, size)) {
      case H2RequestAccount::HeaderVerdict::kKeep:
        break;
      case H2RequestAccount::HeaderVerdict::kTooLarge:
        stream->header_too_large = true;
        stream->request.headers.Clear();
        std::string().swap(stream->cookies);
        return 0;
      case H2RequestAccount::HeaderVerdict::kConnectionFull:
        self->RefuseStream(id, *stream);
        return 0;
      case H2RequestAccount::HeaderVerdict::kDropped:
        return 0;
    }

    std::string_view name(reinterpret_cast<const char*>(name_data), name_len);
    std::string_view value(reinterpret_cast<const char*>(value_data), value_len);
    Request& r = stream->request;
    if (name == ":method") {
      r.method = value;
    } else if (name == ":path") {
      r.target = value;
      r.path = value.substr(0, value.find('?'));
    } else if (name == ":authority") {
      stream->authority = value;
    } else if (name.starts_with(':')) {
      // :scheme, :protocol: nothing in Request to hold them.
    } else if (name == "cookie") {
      if (!stream->cookies.empty()) stream->cookies += "; ";
      stream->cookies += value;
    } else {
      if (name == "content-length") {
        int64_t length = -1;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size()) {
          r.content_length = length;
          self->account.Declare(id, length);
        }
      }
      r.headers.Add(name, value);
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t len, void* user) {
    auto* self = static_cast<Impl*>(user);
    nghttp2_session_consume_connection(session, len);
    Stream* stream = self->Find(stream_id);
    if (stream == nullptr || stream->body_refused) return 0;
    if (!self->account.AddBody(stream_id, len)) {
      self->RefuseBody(stream_id, *stream);
      return 0;
    }
    stream->request.body.append(reinterpret_cast<const char*>(data), len);
    self->ApplyGrants();
    return 0;
  }

  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->failure != H2Failure::kNone) return 0;
    const nghttp2_frame_hd& hd = frame->hd;
    bool end_stream = (hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (hd.type == NGHTTP2_PING && (hd.flags & NGHTTP2_FLAG_ACK) &&
        std::equal(std::begin(kShutdownPing), std::end(kShutdownPing), frame->ping.opaque_data) &&
        self->closing == Closing::kNoticeSent) {
      self->SubmitFinalGoaway();
    }
    if (hd.type == NGHTTP2_RST_STREAM) self->CountReset();
    Stream* stream = self->Find(hd.stream_id);
    if (stream == nullptr || stream->body_refused) return 0;
    if (hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      // Answered as soon as the block ends, whether or not the request has: its fields are
      // gone already, and a body would only be dropped.
      if (stream->header_too_large) {
        stream->complete = end_stream;  // no RST_STREAM needed after the answer then
        self->RefuseHeaders(hd.stream_id, *stream);
        return 0;
      }
      // A declared length above the maximum is answered before any of the body is read.
      if (!end_stream && stream->request.content_length > self->max_body) {
        self->RefuseBody(hd.stream_id, *stream);
        return 0;
      }
    }
    bool request_frame = hd.type == NGHTTP2_HEADERS || hd.type == NGHTTP2_DATA;
    if (request_frame && end_stream) {
      stream->complete = true;
      self->account.Complete(hd.stream_id);
      self->ApplyGrants();
      self->complete.push_back(hd.stream_id);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->streams.find(stream_id);
    if (it == self->streams.end()) return 0;
    if (!it->second->complete) self->reset_streams.Add(stream_id);
    std::unique_ptr<Stream> stream = std::move(it->second);
    self->streams.erase(it);
    // Reset while its handler runs (or waits for the pool): no one waits for the answer.
    if (stream->cancellation) self->reset.emplace_back(stream_id, std::move(stream->cancellation));
    self->Release(stream_id, *stream);
    if (self->streams.empty()) self->idle_since = self->now;
    return 0;
  }

  // Data that went out is progress for the write timeout of its stream.
  static int OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Impl*>(user);
    Stream* stream = self->Find(frame->hd.stream_id);
    if (stream != nullptr && frame->hd.type == NGHTTP2_DATA) stream->write_from = self->now;
    // A complete answer before the whole request (413): the peer is asked to stop sending
    // without error (RFC 9113, 8.1).
    bool answer_frame = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (stream != nullptr && answer_frame && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) &&
        !stream->complete) {
      nghttp2_submit_rst_stream(self->session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                NGHTTP2_NO_ERROR);
    }
    // Resets nghttp2 sends for broken stream rules too; a reset that only tells the peer to
    // stop sending after a complete answer is not one.
    if (frame->hd.type == NGHTTP2_RST_STREAM && frame->rst_stream.error_code != NGHTTP2_NO_ERROR) {
      self->CountReset();
    }
    return 0;
  }

  // The body is complete before the response is submitted, so it never has to defer. Its bytes
  // go straight from the body to the output (SendBody), not through the session's frame buffer.
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t*, size_t length, uint32_t* data_flags,
                          nghttp2_data_source* source, void* user) {
    static_cast<Impl*>(user)->frame_meter.CountDataFrameSent();
    auto* stream = static_cast<Stream*>(source->ptr);
    size_t n = std::min(length, stream->unsent.size());
    *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (n == stream->unsent.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // One whole DATA frame into the output TakeOutput is filling: header, padding, body bytes. The
  // library goes on to the next frame within the same call unless told to pause.
  static int SendBody(nghttp2_session*, nghttp2_frame* frame, const uint8_t* frame_head,
                      size_t length, nghttp2_data_source* source, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string& out = *self->output;
    auto* stream = static_cast<Stream*>(source->ptr);
    size_t padding = frame->data.padlen;
    out.append(reinterpret_cast<const char*>(frame_head), kFrameHeaderSize);
    if (padding > 0) out.push_back(static_cast<char>(padding - 1));
    out.append(stream->unsent.substr(0, length));
    stream->unsent.remove_prefix(length);
    if (padding > 1) out.append(padding - 1, '\0');
    return out.size() >= self->output_up_to ? NGHTTP2_ERR_PAUSE : 0;
  }
};

void H2Session::Impl::Serve(int32_t id, Stream& stream) {
  stream.responding = true;
  stream.write_from = now;
  Request& r = stream.request;
  if (!stream.authority.empty() && !r.headers.Has("Host")) {
    r.headers.Add("host", stream.authority);
  }
  if (!stream.cookies.empty()) r.headers.Add("cookie", stream.cookies);
  ResponseWriter w;
  w.SetDeferral(deferral);
  bool served = ServeGuarded(*handler, w, r, "http2");
  // A deferred request's body stays counted against the budget until it is answered.
  if (std::unique_ptr<BlockingWork> work = w.TakeDeferred(); work && served) {
    stream.cancellation = r.cancellation = std::make_shared<Cancellation>(connection_cancellation);
    stream.in_handler = true;
    deferred.push_back(std::make_unique<DeferredExchange>(id, "http2", std::move(r), std::move(w),
                                                          std::move(work)));
    return;
  }
  Finish(id, stream, served, w, r.method == "HEAD");
}

void H2Session::Impl::Finish(int32_t id, Stream& stream, bool served, ResponseWriter& w,
                             bool head) {
  Release(id, stream);
  if (!served) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    return;
  }
  std::string_view body = w.ReleaseBody(stream.response_storage);
  Respond(id, stream, w.Status(), w.HeaderFields(), body, head);
}

// Before an answer has begun the body gets 413; after, only a reset can stop it.
void H2Session::Impl::RefuseBody(int32_t id, Stream& stream) {
  stream.body_refused = true;
  account.DropBody(id);
  std::string().swap(stream.request.body);
  if (stream.responding) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    return;
  }
  stream.responding = true;
  stream.write_from = now;
  ResponseWriter w;
  WriteBodyTooLarge(write_error, w, max_body);
  LogAccess(stream.request, w);
  Finish(id, stream, /*served=*/true, w, stream.request.method == "HEAD");
}

void H2Session::Impl::RefuseHeaders(int32_t id, Stream& stream) {
  stream.body_refused = true;
  stream.responding = true;
  stream.write_from = now;
  account.DropBody(id);
  RespondFixed(id, stream, 431, kHeaderTooLargeBody, false);
}

void H2Session::Impl::Overdue(int32_t id, Stream& stream) {
  stream.expired = true;
  if (stream.cancellation) reset.emplace_back(id, stream.cancellation);
  if (!stream.in_handler) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    return;
  }
  stream.in_handler = false;
  stream.write_from = now;
  ResponseWriter w;
  WriteHandlerTimeout(write_error, w);
  Finish(id, stream, /*served=*/true, w, /*head=*/false);
}

// The server's own answers: the status line's text as a plain-text body.
void H2Session::Impl::RespondFixed(int32_t id, Stream& stream, int status, std::string_view text,
                                   bool head) {
  Headers headers;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  Respond(id, stream, status, headers, text, head);
}

void H2Session::Impl::Respond(int32_t id, Stream& stream, int status, const Headers& headers,
                              std::string_view body, bool head) {
  std::optional<ResponseHeadPlan> plan = PlanResponseHead(status, headers, body.size(), head);
  if (!plan) {
    log::Printf("http2: invalid response to %s: status %d", remote_address.c_str(), status);
    return RespondFixed(id, stream, 500, "500 Internal Server Error", head);
  }
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":status", std::to_string(status));
  for (const HeaderField& f : headers.Fields()) {
    if (IsServerOwnedField(f.name)) continue;
    fields.emplace_back(text::AsciiLowered(f.name), SentFieldValue(f.value));
  }
  if (plan->with_length) {
    fields.emplace_back("content-length", plan->declared_length.empty()
                                              ? std::to_string(plan->body_length)
                                              : std::string(plan->declared_length));
  }
  if (plan->add_date) fields.emplace_back("date", CurrentHttpDate());

  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (const auto& [name, value] : fields) nva.push_back(Field(name, value));

  if (!plan->send_body || body.empty()) {
    nghttp2_submit_response(session, id, nva.data(), nva.size(), nullptr);
    return;
  }
  stream.unsent = body;
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = ReadBody;
  nghttp2_submit_response(session, id, nva.data(), nva.size(), &provider);
}

H2Session::H2Session(const ServerSettings& settings, std::string remote_address,
                     SessionClock::time_point now, SessionHost host)
    : impl_(std::make_unique<Impl>(settings)) {
  impl_->handler = settings.handler;
  impl_->write_error = settings.write_error;
  impl_->deferral = host.deferral;
  impl_->connection_cancellation = std::make_shared<Cancellation>(std::move(host.cancellation));
  impl_->max_body = settings.max_body_bytes;
  impl_->remote_address = std::move(remote_address);
  impl_->idle_since = now;
  impl_->read_timeout = settings.read_timeout;
  impl_->write_timeout = settings.write_timeout;
  impl_->idle_timeout = settings.IdleTimeout();

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, Impl::OnBeginFrame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Impl::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Impl::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Impl::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Impl::OnFrameRecv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Impl::OnStreamClose);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Impl::OnFrameSend);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, Impl::SendBody);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_stream_reset_rate_limit(option,
                                             static_cast<uint64_t>(H2ResetAllowance::kBurst),
                                             static_cast<uint64_t>(H2ResetAllowance::kPerSecond));
  // Windows reopen as the body budget allows (Grant), not as data arrives.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Response fields go out as literals: a connection keeps no table of what it sent (up to 4 kB
  // more of a long-lived connection's memory, filled anew as the Date changes), for some tens of
  // bytes per response.
  nghttp2_option_set_max_deflate_dynamic_table_size(option, 0);
  if (nghttp2_option_set_max_continuations != nullptr) {
    int64_t frames = impl_->header_list_limit / kDefaultFrameSize + 1;  // no overflow near the top
    nghttp2_option_set_max_continuations(option,
                                         static_cast<size_t>(frames) + kDefaultMaxContinuations);
  }
  int rv = nghttp2_session_server_new3(&impl_->session, callbacks, impl_.get(), option, H2Memory());
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    impl_->session = nullptr;
    impl_->failure = H2Failure::kSession;
    log::Printf("http2: cannot create session: %s", nghttp2_strerror(rv));
    return;
  }

  uint32_t list_size =
      static_cast<uint32_t>(std::min<int64_t>(impl_->header_list_limit, UINT32_MAX));
  nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, list_size},
  };
  nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, entries, std::size(entries));
  impl_->now = now;
  impl_->Take();  // the server's preface
}

H2Session::~H2Session() {
  if (impl_->session != nullptr) nghttp2_session_del(impl_->session);
}

void H2Session::SetClientSubject(std::string subject) {
  impl_->client_subject = std::move(subject);
}

H2Failure H2Session::Impl::Receive(std::string_view bytes) {
  decoding.Received(bytes.size(), now);
  size_t welcome = frame_meter.Read(bytes);
  ssize_t n =
      nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(bytes.data()), welcome);
  if (n >= 0 && welcome < bytes.size()) {
    Terminate(NGHTTP2_ENHANCE_YOUR_CALM, H2Failure::kFramesWithoutProgress);
  }
  std::vector<int32_t> completed;
  completed.swap(complete);
  if (n < 0) return H2Failure::kProtocol;
  // The GOAWAY goes out first; the connection closes after it, so answers would be lost anyway.
  if (failure != H2Failure::kNone) return failure;
  for (int32_t id : completed) {
    // A stream reset by the client in the same bytes is gone already.
    if (Stream* stream = Find(id)) Serve(id, *stream);
  }
  return H2Failure::kNone;
}

H2Failure H2Session::Impl::TakeOutput(std::string& out, size_t up_to) {
  if (session == nullptr) return H2Failure::kSession;
  output = &out;
  output_up_to = up_to;
  while (out.size() < up_to) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session, &data);
    if (n < 0) return H2Failure::kProtocol;
    if (n == 0) return H2Failure::kNone;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  return H2Failure::kNone;
}

const std::string& H2Session::remote_address() const { return impl_->remote_address; }

boost::asio::mutable_buffer H2Session::ReadSpace() {
  return {impl_->read_page.get(), kReadBufferPage};
}

void H2Session::Received(size_t n, SessionClock::time_point now) {
  Impl& s = *impl_;
  if (s.failure != H2Failure::kNone) return;
  s.now = now;
  if (H2Failure failure = s.Receive(std::string_view(s.read_page.get(), n));
      failure != H2Failure::kNone) {
    // The session may still hold a GOAWAY that tells the peer why.
    (void)s.TakeOutput(s.pending, kOutputBatch);
    s.Fail(failure);
    s.CancelReset();
    return;
  }
  s.Take();
}

std::array<boost::asio::const_buffer, 2> H2Session::Output() {
  if (impl_->writing.empty()) impl_->writing.swap(impl_->pending);
  return {boost::asio::buffer(impl_->writing), boost::asio::const_buffer()};
}

void H2Session::Written(SessionClock::time_point now) {
  Impl& s = *impl_;
  s.writing.clear();
  s.now = now;
  if (s.closing == Closing::kNoticeSent && s.final_goaway_at == SessionClock::time_point::max()) {
    s.final_goaway_at = now + kShutdownAckWait;
  }
  s.Take();
  // A large response must not stay on the connection once it has gone out: between batches the
  // output keeps at most a page for reuse.
  if (s.pending.empty()) {
    ReleaseIfLarge(s.writing);
    ReleaseIfLarge(s.pending);
  }
}

DeferredExchangePtr H2Session::TakeDeferred() {
  if (impl_->deferred.empty()) return nullptr;
  DeferredExchangePtr next = std::move(impl_->deferred.front());
  impl_->deferred.erase(impl_->deferred.begin());
  return next;
}

void H2Session::Completed(DeferredExchangePtr done, SessionClock::time_point now) {
  Impl& s = *impl_;
  if (s.failure != H2Failure::kNone) return;
  s.now = now;
  Stream* stream = s.Find(done->stream);
  // Reset by the peer, or by us for being overdue: no one waits for the answer.
  if (stream != nullptr && !stream->expired) {
    stream->in_handler = false;
    s.Finish(done->stream, *stream, done->served, done->response, done->request.method == "HEAD");
  }
  s.Take();
}

bool H2Session::WantsRead() const {
  return impl_->failure == H2Failure::kNone && impl_->WantsRead();
}

bool H2Session::Idle() const {
  return impl_->streams.empty() && impl_->writing.empty() && impl_->pending.empty();
}

SessionNext H2Session::WhatNext() const {
  const Impl& s = *impl_;
  if (!s.writing.empty() || !s.pending.empty()) return SessionNext::kGoOn;  // closing waits for it
  return s.failure != H2Failure::kNone || s.Done() ? SessionNext::kCloseGracefully
                                                   : SessionNext::kGoOn;
}

H2Failure H2Session::Failure() const { return impl_->failure; }

SessionDeadline H2Session::Deadline() const {
  using Kind = SessionDeadline::Kind;
  const Impl& s = *impl_;
  if (s.Broken()) return {};
  SessionDeadline earliest;
  if (s.closing == Closing::kNoticeSent) earliest = {Kind::kIdle, s.final_goaway_at};
  if (s.account.WaitingForServer()) {
    earliest = SessionDeadline::Earlier(earliest, {Kind::kRetry, s.now + kRequestMemoryRetry});
  }
  if (s.streams.empty()) {
    if (s.closing != Closing::kOpen) return earliest;
    return SessionDeadline::After(Kind::kIdle, s.idle_since, s.idle_timeout);
  }
  for (const auto& [id, stream] : s.streams) {
    if (!stream->expired) earliest = SessionDeadline::Earlier(earliest, s.Due(*stream));
  }
  return earliest;
}

void H2Session::Expire(SessionClock::time_point now) {
  Impl& s = *impl_;
  s.now = now;
  if (!s.Broken()) {
    // The peer never answered the PING that followed the shutdown notice.
    if (s.closing == Closing::kNoticeSent && s.final_goaway_at <= now) s.SubmitFinalGoaway();
    if (s.streams.empty() && Deadline().Passed(now)) s.BeginShutdown();
    s.ApplyGrants();
    for (auto& [id, stream] : s.streams) {
      if (stream->expired || !s.Due(*stream).Passed(now)) continue;
      s.Overdue(id, *stream);
    }
  }
  s.Take();
}

void H2Session::Impl::BeginShutdown() {
  if (Broken()) return;
  switch (closing) {
    case Closing::kOpen:
      // The wait for the PING's ACK starts once the notice is written (Written).
      closing = Closing::kNoticeSent;
      nghttp2_submit_shutdown_notice(session);
      nghttp2_submit_ping(session, NGHTTP2_FLAG_NONE, kShutdownPing);
      return;
    case Closing::kNoticeSent:
      return SubmitFinalGoaway();
    case Closing::kFinalSent:
      return;
  }
}

void H2Session::Abandon() { impl_->connection_cancellation->Cancel(); }

void H2Session::Shutdown() {
  impl_->BeginShutdown();
  impl_->Take();
}

}  // namespace tandor::http
