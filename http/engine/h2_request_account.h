#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "http/engine/request_memory.h"

namespace tandor::http {

// What the streams of one HTTP/2 connection hold of request memory, and so which of them may
// take more. It only counts and decides; the session carries the decisions out with nghttp2.
//
// Header fields: a request's list may take `header_allowance` bytes (beyond that it is answered
// 431 and its fields are dropped); the lists of all unfinished requests (END_STREAM not yet
// received) together may take the same, beyond which the request that passes it is refused.
//
// Bodies: the connection commits at most `body_budget` bytes plus one stream window: the bodies
// received and not yet served, the header lists of complete requests waiting for or in a
// handler, and the window every stream still sending may fill without asking (a new stream's
// initial window counts from its first frame; one opened when nothing is left is refused).
// Windows reopen only within the budget, and the oldest stream still sending keeps room to
// finish its body: the others are granted only what leaves it that room, so one body always
// moves on. Every byte committed is also taken from the server's RequestMemory; when that is
// full, no window reopens and no new stream with a body is admitted.
class H2RequestAccount {
 public:
  struct Limits {
    uint64_t header_allowance = 0;
    uint64_t body_budget = 0;
    uint64_t max_body = 0;
    uint64_t stream_window = 0;  // the window a stream starts with (SETTINGS_INITIAL_WINDOW_SIZE)
  };

  // `server` may be null: no ceiling beyond this connection's own.
  H2RequestAccount(Limits limits, RequestMemory* server);
  ~H2RequestAccount();  // gives back everything still held
  H2RequestAccount(const H2RequestAccount&) = delete;
  H2RequestAccount& operator=(const H2RequestAccount&) = delete;

  // A request's first header block. False when it carries a body and neither the connection nor
  // the server has room for its window: the stream is then refused, and nothing of it counted.
  [[nodiscard]] bool Open(int32_t id, bool with_body, int64_t declared_length = -1);
  // The content-length field, once its header is decoded (a tighter reserve for the oldest).
  void Declare(int32_t id, int64_t length);

  enum class HeaderVerdict {
    kKeep,            // counted: store the field
    kTooLarge,        // the request's own list is past the allowance: answer 431
    kConnectionFull,  // the unfinished requests together are: refuse the stream
    kDropped,         // the stream is past one of these already: ignore the field
  };
  // A decoded field of `n` bytes (name, value and 32, as SETTINGS_MAX_HEADER_LIST_SIZE counts).
  // Past either limit the stream's fields are dropped and given back.
  HeaderVerdict AddHeader(int32_t id, uint64_t n);

  // `n` body bytes arrived. False when the body passes the maximum (413): it is dropped.
  [[nodiscard]] bool AddBody(int32_t id, uint64_t n);
  // END_STREAM arrived: the stream sends no more, its unused window is given back.
  void Complete(int32_t id);
  // The body is refused (413, or the stream reset): dropped, nothing more of it is counted.
  void DropBody(int32_t id);
  // Served or closed: everything the stream held is given back.
  void Release(int32_t id);

  struct Grant {
    int32_t id;
    uint64_t bytes;  // received bytes whose window may reopen
  };
  // The windows that may reopen now, oldest stream first; each is counted as committed.
  std::vector<Grant> Grants();
  // A window stays shut only because the server's memory is full: try again later.
  bool WaitingForServer() const { return waiting_for_server_; }

  uint64_t committed() const { return committed_; }
  uint64_t unfinished_headers() const { return unfinished_headers_; }

 private:
  struct Stream {
    uint64_t header_bytes = 0;
    uint64_t body_bytes = 0;
    uint64_t unconsumed = 0;  // received, window not reopened yet
    int64_t declared = -1;
    bool sending = false;   // its window counts: a body may still come
    bool complete = false;  // END_STREAM received
    bool dropped_headers = false;
  };

  // What the peer may still send on a stream without another grant.
  uint64_t Outstanding(const Stream& s) const {
    return s.sending ? limits_.stream_window - s.unconsumed : 0;
  }
  // What the oldest stream still sending may yet need beyond its window.
  uint64_t Reserve(const Stream& s) const;
  Stream* Find(int32_t id);
  void GiveBack(uint64_t n);
  void DropHeaders(Stream& s);
  void StopSending(Stream& s);

  const Limits limits_;
  RequestMemory* const server_;
  // Oldest first. A vector: streams open in increasing order, so opening appends, and a request
  // costs no allocation once the connection has had as many streams at once before.
  std::vector<std::pair<int32_t, Stream>> streams_;
  std::vector<std::pair<int32_t, Stream>>::iterator At(int32_t id);
  uint64_t committed_ = 0;  // bodies, complete lists, open windows
  uint64_t unfinished_headers_ = 0;
  bool waiting_for_server_ = false;
};

}  // namespace tandor::http
