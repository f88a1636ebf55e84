/*
 * Runs the server's H2Session against an nghttp2 client in one process, with strings in place of a
 * socket. Submitting a request only queues it; Pump then carries bytes both ways until both sides
 * are silent, running the handlers on the way. Afterwards the tests read the replies, collected by
 * stream id, and the server's Idle, Done and Deadline. Time is a value passed in by the tests, so
 * timeouts are checked without sleeping.
 */
#include "http/h2_session.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandor::http {
namespace {

// What the client has seen of one stream. The error code means something only once `closed` is
// set, because its initial 0 is also NGHTTP2_NO_ERROR.
struct Reply {
  std::map<std::string, std::string> headers;
  std::string body;
  bool closed = false;
  uint32_t error_code = 0;
};

// A request body and how far it has been sent. The session keeps a pointer to it, so it must stay
// at the same address until its stream has ended.
struct Upload {
  std::string data;
  size_t sent = 0;
  bool deferred = false;  // holds the body back until Resume
};

// A client-side nghttp2 session, pumped in memory against the server session under test.
class Client {
 public:
  Client() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnClose);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, OnFrame);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // Lets the tests send header blocks far above the server's limit.
    nghttp2_option_set_max_send_header_block_length(opt, 4 << 20);
    // The session keeps `this` for its callbacks, so a Client must not be copied or moved. The
    // callbacks and options are needed only during creation and are freed right after.
    nghttp2_session_client_new2(&session_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    // HTTP/2 wants a SETTINGS frame first from the client, even an empty one; it goes out with the
    // first Pump.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Client() { nghttp2_session_del(session_); }

  // Returns the new stream's id, the key into `replies`. A null `upload` makes a request without a
  // body, which ends with its headers.
  int32_t Submit(const std::string& method, const std::string& path,
                 std::vector<std::pair<std::string, std::string>> extra = {},
                 Upload* upload = nullptr) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":scheme", "https"}, {":authority", "example.test"}, {":path", path}};
    // Pseudo-headers must precede ordinary fields, so the extra ones go at the end.
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::vector<nghttp2_nv> nva;
    // Bound by reference because the entries point into `fields`; pointers into a loop copy would
    // dangle. nghttp2 copies the names and values on submission, so the locals may go afterwards.
    for (auto& [n, v] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()),
                     n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = upload;
    provider.read_callback = ReadUpload;
    int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                        upload != nullptr ? &provider : nullptr, nullptr);
    EXPECT_GT(id, 0);
    return id;
  }

  void Resume(int32_t id, Upload& upload) {
    // Cleared first, because the resumed session calls ReadUpload again and would otherwise be
    // deferred once more.
    upload.deferred = false;
    nghttp2_session_resume_data(session_, id);
  }

  // Moves bytes both ways until neither side has anything more to say.
  void Pump(H2Session& server) {
    // One pass is seldom enough: a window update from one side can release more data from the
    // other. A round in which neither side produced a byte ends the loop, and the bound catches
    // sessions that keep answering each other.
    for (int round = 0; round < 100000; ++round) {
      std::string to_server;
      const uint8_t* data = nullptr;
      // The returned memory is valid only until the next call, so each piece is appended at once;
      // 0 means nothing is left to send.
      for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
        to_server.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      if (!to_server.empty()) {
        ASSERT_EQ(server.Receive(to_server, now), "");
      }
      std::string to_client;
      ASSERT_EQ(server.TakeOutput(to_client, now), "");
      if (!to_client.empty()) {
        // A result other than the full size means the client rejected the server's bytes.
        ASSERT_EQ(
            nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(to_client.data()),
                                     to_client.size()),
            static_cast<ssize_t>(to_client.size()));
      }
      if (to_server.empty() && to_client.empty()) return;
    }
    FAIL() << "the sessions never went quiet";
  }

  void SubmitSettings(std::vector<nghttp2_settings_entry> entries) {
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries.data(), entries.size());
  }

  // Looking up an id with no entry creates an empty Reply, so a stream that never got an answer
  // shows up as not closed.
  std::map<int32_t, Reply> replies;
  // -1 means no GOAWAY has arrived; 0 is a real value, sent when no request stream was processed.
  int32_t goaway_last_stream = -1;
  SessionClock::time_point now = SessionClock::now();  // the time the server is told

 private:
  static Client* Self(void* p) { return static_cast<Client*>(p); }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl,
                      const uint8_t* v, size_t vl, uint8_t, void* p) {
    // A header that comes twice keeps its last value.
    Self(p)->replies[f->hd.stream_id].headers[std::string(reinterpret_cast<const char*>(n), nl)] =
        std::string(reinterpret_cast<const char*>(v), vl);
    return 0;
  }
  static int OnData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* d, size_t len, void* p) {
    Self(p)->replies[id].body.append(reinterpret_cast<const char*>(d), len);
    return 0;
  }
  static int OnClose(nghttp2_session*, int32_t id, uint32_t error_code, void* p) {
    Reply& r = Self(p)->replies[id];
    r.closed = true;
    r.error_code = error_code;
    return 0;
  }
  static int OnFrame(nghttp2_session*, const nghttp2_frame* f, void* p) {
    if (f->hd.type == NGHTTP2_GOAWAY) Self(p)->goaway_last_stream = f->goaway.last_stream_id;
    return 0;
  }
  static ssize_t ReadUpload(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
    auto* u = static_cast<Upload*>(source->ptr);
    // After this answer nghttp2 leaves the stream's body alone until nghttp2_session_resume_data
    // is called.
    if (u->deferred) return NGHTTP2_ERR_DEFERRED;
    size_t n = std::min(length, u->data.size() - u->sent);
    std::copy_n(u->data.data() + u->sent, n, buf);
    u->sent += n;
    // The end is flagged in the same call that hands over the last bytes: "late body" goes as one
    // piece of 9 with the flag set. An empty body gives 0 bytes and the flag.
    if (u->sent == u->data.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  nghttp2_session* session_ = nullptr;
};

// Answers with the request body, or with the path when there is none.
HandlerPtr Echo() {
  return MakeHandler([](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write(r.body.empty() ? r.path : r.body);
  });
}

TEST(H2SessionTest, GetBuildsTheRequestAndTheResponse) {
  Request seen;
  auto handler = MakeHandler([&seen](ResponseWriter& w, Request& r) {
    // Copied so the request can be examined after the handler has returned.
    seen = r;
    w.Header().Set("X-Reply", "Yes");
    w.Header().Set("Connection", "close");  // forbidden in HTTP/2: must be dropped
    w.Header().Set("Transfer-Encoding", "chunked");
    w.WriteHeader(201);
    w.Write("hello");
  });
  H2Session server(handler, "192.0.2.7:5555", 0);
  Client client;
  int32_t id = client.Submit("GET", "/a%2Fb?x=1",
                             {{"x-custom", "v1"}, {"cookie", "a=1"}, {"cookie", "b=2"}});
  client.Pump(server);

  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/a%2Fb?x=1");
  // The path loses the query but keeps %2F encoded; decoding it would turn one segment into two.
  EXPECT_EQ(seen.path, "/a%2Fb");
  EXPECT_EQ(seen.version, 20);
  EXPECT_EQ(seen.headers.Get("Host"), "example.test");
  EXPECT_EQ(seen.headers.Get("X-Custom"), "v1");
  // HTTP/2 allows a client to split its cookies over several fields; the handler must see them
  // joined with "; ".
  EXPECT_EQ(seen.headers.Get("Cookie"), "a=1; b=2");
  // No content-length was sent, and -1 tells that apart from a declared length of 0.
  EXPECT_EQ(seen.content_length, -1);
  EXPECT_EQ(seen.remote_address, "192.0.2.7:5555");
  EXPECT_FALSE(seen.HasBody());

  const Reply& reply = client.replies[id];
  ASSERT_TRUE(reply.closed);
  EXPECT_EQ(reply.error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(reply.headers.at(":status"), "201");
  EXPECT_EQ(reply.headers.at("x-reply"), "Yes");
  EXPECT_EQ(reply.headers.count("connection"), 0u);
  EXPECT_EQ(reply.headers.count("transfer-encoding"), 0u);
  // The handler set no length, so the session adds it from the five bytes written.
  EXPECT_EQ(reply.headers.at("content-length"), "5");
  EXPECT_TRUE(std::regex_match(
      reply.headers.at("date"),
      std::regex(
          R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
      << reply.headers.at("date");
  EXPECT_EQ(reply.body, "hello");
  // Idle means no stream is open; Done stays false because the connection can still take requests.
  EXPECT_TRUE(server.Idle());
  EXPECT_FALSE(server.Done());
}

TEST(H2SessionTest, MegabyteBodiesBothWaysUnderDefaultWindows) {
  int64_t seen_length = 0;
  auto handler = MakeHandler([&seen_length](ResponseWriter& w, Request& r) {
    seen_length = r.content_length;
    w.Write(r.body);
    w.Write(r.body);  // twice the request: the response also crosses many windows
  });
  H2Session server(handler, "", 0);
  Client client;
  std::string data;
  // Running numbers make lost, repeated or swapped pieces visible, which a single repeated letter
  // would hide. The loop overshoots slightly and the resize cuts the text to exactly 1 MiB.
  for (int i = 0; data.size() < (1 << 20); ++i) data += std::to_string(i) + ",";
  data.resize(1 << 20);
  Upload upload{data};
  int32_t id =
      client.Submit("POST", "/up", {{"content-length", std::to_string(data.size())}}, &upload);
  client.Pump(server);

  EXPECT_EQ(seen_length, 1 << 20);
  const Reply& reply = client.replies[id];
  ASSERT_TRUE(reply.closed);
  EXPECT_EQ(reply.headers.at(":status"), "200");
  // The reply is 2,097,152 bytes while the client's default window is 65,535, so it takes just
  // over 32 windows and arrives only if sending resumes after each window update.
  EXPECT_EQ(reply.headers.at("content-length"), std::to_string(2 * data.size()));
  // Compared inside EXPECT_TRUE so that a failure prints a size, not megabytes of text.
  EXPECT_TRUE(reply.body == data + data) << "got " << reply.body.size() << " bytes";
}

TEST(H2SessionTest, HeadAndBodilessStatusesSendNoBody) {
  auto handler = MakeHandler([](ResponseWriter& w, Request& r) {
    if (r.path == "/none") w.WriteHeader(204);
    w.Write("hello");
  });
  H2Session server(handler, "", 0);
  Client client;
  int32_t head = client.Submit("HEAD", "/x");
  int32_t none = client.Submit("GET", "/none");
  client.Pump(server);

  ASSERT_TRUE(client.replies[head].closed);
  EXPECT_EQ(client.replies[head].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[head].headers.at(":status"), "200");
  // A HEAD answer declares the length of the body it leaves out.
  EXPECT_EQ(client.replies[head].headers.at("content-length"), "5");
  EXPECT_EQ(client.replies[head].body, "");
  ASSERT_TRUE(client.replies[none].closed);
  EXPECT_EQ(client.replies[none].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[none].headers.at(":status"), "204");
  // A 204 has no content, so the text the handler wrote is dropped along with its length.
  EXPECT_EQ(client.replies[none].headers.count("content-length"), 0u);
  EXPECT_EQ(client.replies[none].body, "");
}

TEST(H2SessionTest, ConcurrentStreamsEachGetTheirOwnAnswer) {
  H2Session server(Echo(), "", 0);
  Client client;
  std::map<int32_t, std::string> paths;
  // Sized up front: submitted requests hold pointers to the elements, and a growing vector would
  // move them.
  std::vector<Upload> uploads(8);
  for (int i = 0; i < 40; ++i) {
    std::string path = "/item/" + std::to_string(i);
    if (i < 8) {
      // Large uploads interleave with the small requests on the connection window.
      uploads[i].data = std::string(200000, static_cast<char>('a' + i));
      paths[client.Submit("PUT", path, {}, &uploads[i])] = uploads[i].data;
    } else {
      // Echo answers a request without a body with its path, so each reply can be matched to its
      // own stream.
      paths[client.Submit("GET", path)] = path;
    }
  }
  client.Pump(server);
  for (const auto& [id, expected] : paths) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(client.replies[id].closed);
    EXPECT_EQ(client.replies[id].error_code, NGHTTP2_NO_ERROR);
    EXPECT_TRUE(client.replies[id].body == expected);
  }
  EXPECT_TRUE(server.Idle());
}

TEST(H2SessionTest, HeaderBlockAboveTheLimitGets431) {
  // With a limit of 1000 the bound is 1000 + 4096 = 5096 bytes, so a 4000-byte value passes and a
  // 6000-byte one does not. In the other pair 17 * 61000 = 1,037,000 stays under 1,048,576, and 18
  // * 61000 = 1,098,000 goes over.
  struct Case {
    int64_t limit;
    int fields;
    size_t field_size;
    std::string status;
  } cases[] = {
      {1000, 1, 4000, "200"},  // within the limit plus 4096
      {1000, 1, 6000, "431"},
      {0, 17, 61000, "200"},  // 0 means 1 MiB: about 1,037,000 bytes pass
      {0, 18, 61000, "431"},  // about 1,098,000 bytes do not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.fields));
    int calls = 0;
    auto handler = MakeHandler([&calls](ResponseWriter& w, Request&) {
      ++calls;
      w.Write("ok");
    });
    H2Session server(handler, "", c.limit);
    Client client;
    std::vector<std::pair<std::string, std::string>> extra;
    for (int i = 0; i < c.fields; ++i) {
      extra.emplace_back("x-big-" + std::to_string(i), std::string(c.field_size, 'v'));
    }
    int32_t big = client.Submit("GET", "/big", extra);
    // Header compression state is shared by the whole connection, so this request decodes properly
    // only if the refused block before it was still run through the decoder.
    int32_t after = client.Submit("GET", "/after");
    client.Pump(server);

    const Reply& reply = client.replies[big];
    ASSERT_TRUE(reply.closed);
    EXPECT_EQ(reply.headers.at(":status"), c.status);
    if (c.status == "431") {
      EXPECT_EQ(reply.body, "431 Request Header Fields Too Large");
      EXPECT_EQ(reply.headers.at("content-type"), "text/plain; charset=utf-8");
      // The one call is for /after.
      EXPECT_EQ(calls, 1) << "the handler must not see the oversized request";
    }
    EXPECT_EQ(client.replies[after].headers.at(":status"), "200") << "the connection goes on";
  }
}

TEST(H2SessionTest, BadStreamsAreResetAndTheConnectionGoesOn) {
  auto handler = MakeHandler([](ResponseWriter& w, Request& r) {
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.Write("fine");
  });
  H2Session server(handler, "127.0.0.1:1", 0);
  Client client;
  // A space is not allowed in a field name, but the client sends it regardless, so the server is
  // the one to refuse it.
  int32_t malformed = client.Submit("GET", "/m", {{"bad name", "x"}});
  int32_t thrown = client.Submit("GET", "/throw");
  int32_t fine = client.Submit("GET", "/fine");
  client.Pump(server);

  EXPECT_TRUE(client.replies[malformed].closed);
  EXPECT_EQ(client.replies[malformed].error_code, NGHTTP2_PROTOCOL_ERROR);
  EXPECT_TRUE(client.replies[thrown].closed);
  // An exception from a handler ends its own stream only, and the other request is still answered.
  EXPECT_EQ(client.replies[thrown].error_code, NGHTTP2_INTERNAL_ERROR);
  EXPECT_EQ(client.replies[fine].body, "fine");
  EXPECT_TRUE(server.Idle());
  EXPECT_FALSE(server.Done());
}

TEST(H2SessionTest, ShutdownLetsTheRunningStreamFinish) {
  H2Session server(Echo(), "", 0);
  Client client;
  // Deferred from the start: the headers go out, but the request does not end, which keeps the
  // stream open across the shutdown.
  Upload upload{"late body", 0, true};
  int32_t id = client.Submit("POST", "/slow", {}, &upload);
  client.Pump(server);
  EXPECT_FALSE(server.Idle());

  server.Shutdown();
  client.Pump(server);
  // GOAWAY names the last stream the server will still serve, so the client knows this request has
  // not been given up.
  EXPECT_EQ(client.goaway_last_stream, id);
  EXPECT_FALSE(server.Done()) << "a stream is still running";
  EXPECT_FALSE(client.replies[id].closed);

  client.Resume(id, upload);
  client.Pump(server);
  ASSERT_TRUE(client.replies[id].closed);
  EXPECT_EQ(client.replies[id].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[id].body, "late body");
  EXPECT_TRUE(server.Idle());
  // Done needs both the GOAWAY sent and the last stream closed; before Resume only the first held.
  EXPECT_TRUE(server.Done());
}

TEST(H2SessionTest, ShutdownOfAnIdleSessionIsDoneOnceSent) {
  H2Session server(Echo(), "", 0);
  Client client;
  client.Pump(server);
  server.Shutdown();
  // Shutdown only queues the frame; it leaves through TakeOutput, which Pump calls.
  EXPECT_FALSE(server.Done()) << "the GOAWAY is not sent yet";
  client.Pump(server);
  EXPECT_EQ(client.goaway_last_stream, 0);
  EXPECT_TRUE(server.Done());
}

TEST(H2SessionTest, GarbageInsteadOfThePrefaceFailsTheConnection) {
  H2Session server(Echo(), "", 0);
  // An HTTP/1.1 request is not the fixed preface HTTP/2 starts with. Receive reports failure
  // through a non-empty text, and the session is done at once, with no output taken.
  EXPECT_NE(server.Receive("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  EXPECT_TRUE(server.Done());
}

// Both protocols plan the head alike: what cannot be sent becomes the fixed 500, and a HEAD
// handler that wrote a body gets that body's length, not the one it declared.
TEST(H2SessionTest, ResponseHeadPolicyIsShared) {
  auto handler = MakeHandler([](ResponseWriter& w, Request& r) {
    // A line break cannot be part of a field value. The whole response is replaced, not just the
    // bad field, so the handler's body is gone too.
    if (r.path == "/bad") w.Header().Set("X", "a\r\nInjected: 1");
    w.Header().Set("Content-Length", "42");
    w.Write("hello");
  });
  H2Session server(handler, "", 0);
  Client client;
  int32_t bad = client.Submit("GET", "/bad");
  int32_t head = client.Submit("HEAD", "/x");
  client.Pump(server);
  EXPECT_EQ(client.replies[bad].headers.at(":status"), "500");
  EXPECT_EQ(client.replies[bad].headers.count("injected"), 0u);
  EXPECT_EQ(client.replies[bad].body, "500 Internal Server Error");
  EXPECT_EQ(client.replies[head].headers.at("content-length"), "5");
}

// The read timeout bounds each request stream from its HEADERS to its END_STREAM, the write
// timeout each response that stops moving; with no stream open the idle timeout applies.
TEST(H2SessionTest, DeadlineTable) {
  using std::chrono::seconds;
  using Kind = SessionDeadline::Kind;
  // Larger than the default window, and captured by reference, so it is declared before the server
  // that uses it.
  std::string big(200000, 'b');
  H2Session server(MakeHandler([&big](ResponseWriter& w, Request&) { w.Write(big); }), "", 0);
  // Read, write and idle limits, in that order. The test walks through them: read at 0 + 10 = 10,
  // write at 2 + 20 = 22, idle at 22 + 30 = 52 seconds after t0.
  server.SetTimeouts(seconds(10), seconds(20), seconds(30));
  Client client;
  const SessionClock::time_point t0 = client.now;
  // A stream that never ends its request.
  Upload stalled{"x", 0, true};
  int32_t reading = client.Submit("PUT", "/stalled", {}, &stalled);
  client.Pump(server);
  EXPECT_EQ(server.Deadline().kind, Kind::kRead);
  EXPECT_EQ(server.Deadline().at, t0 + seconds(10));
  // A response the peer never lets through: it opens no window for the second one.
  client.now = t0 + seconds(2);
  client.SubmitSettings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
  client.Pump(server);
  // Opened with a zero window, so its headers can leave at t0 + 2 but its body cannot: flow
  // control holds back only DATA.
  int32_t writing = client.Submit("GET", "/big");
  client.Pump(server);
  // One second early, so nothing may be closed yet.
  server.Expire(t0 + seconds(9));
  client.Pump(server);
  EXPECT_FALSE(client.replies[reading].closed);
  // A deadline counts as reached at its exact time, not only after it.
  server.Expire(t0 + seconds(10));
  client.now = t0 + seconds(10);
  client.Pump(server);
  EXPECT_TRUE(client.replies[reading].closed);
  EXPECT_EQ(client.replies[reading].error_code, NGHTTP2_CANCEL);
  // While both streams were open the earlier read deadline came first; with that stream reset, the
  // blocked response is next.
  EXPECT_EQ(server.Deadline().kind, Kind::kWrite);
  // Counted from t0 + 2, when the response last moved, and not from the reset at t0 + 10.
  EXPECT_EQ(server.Deadline().at, t0 + seconds(22));
  server.Expire(t0 + seconds(22));
  client.now = t0 + seconds(22);
  client.Pump(server);
  EXPECT_TRUE(client.replies[writing].closed);
  EXPECT_EQ(client.replies[writing].error_code, NGHTTP2_CANCEL);
  // The status had arrived before the response stalled, so the reset can only cut off the body.
  EXPECT_EQ(client.replies[writing].headers.at(":status"), "200");
  // Nothing open: idle from the last stream's close; then the graceful close begins.
  EXPECT_TRUE(server.Idle());
  EXPECT_EQ(server.Deadline().kind, Kind::kIdle);
  EXPECT_EQ(server.Deadline().at, t0 + seconds(52));
  server.Expire(t0 + seconds(52));
  client.Pump(server);
  EXPECT_EQ(client.goaway_last_stream, writing);
  // Once the session is closing and no stream is open, there is nothing left to time.
  EXPECT_EQ(server.Deadline().kind, Kind::kNone);
}

TEST(H2SessionTest, WithoutTimeoutsNothingIsDue) {
  H2Session server(Echo(), "", 0);
  Client client;
  Upload stalled{"x", 0, true};
  client.Submit("PUT", "/stalled", {}, &stalled);
  client.Pump(server);
  // SetTimeouts was not called, so even a request that never ends has no deadline.
  EXPECT_EQ(server.Deadline().kind, SessionDeadline::Kind::kNone);
}

}  // namespace
}  // namespace tandor::http
