/*
 * Drives an H2Session in memory, without a socket, from a real nghttp2 client and from hand-built
 * frames. Client::Pump carries bytes both ways until both sides are quiet and records a Reply per
 * stream; Feed pushes raw bytes instead, and Goaways reads the outcome back from the wire. Time is
 * an argument of Received, Written and Expire, so the deadline tests move a clock by hand instead
 * of sleeping. Deferred work is taken from the session, run on another thread, finished on the
 * test's thread and given back through Completed, and the next Pump delivers its answer.
 */
#include "http/engine/h2_session.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandor::http {
namespace {

// A host that keeps the work handlers defer for the connection, as the server's does.
SessionHost HandOver() {
  SessionHost host;
  host.deferral = Deferral::kHandOver;
  return host;
}

// What the client saw of one stream. Check closed before error_code: the code starts at 0, which
// is also NGHTTP2_NO_ERROR, so a stream still open looks like one that ended well.
struct Reply {
  std::map<std::string, std::string> headers;
  std::string body;
  bool closed = false;
  uint32_t error_code = 0;
};

// A request body that ReadUpload hands out piece by piece. The client library holds a plain
// pointer to it, so it must stay at the same address until its stream is finished.
struct Upload {
  std::string data;
  size_t sent = 0;
  bool deferred = false;  // holds the body back until Resume
};

// One read of the connection: as many of the bytes as ReadSpace takes; returns how many.
size_t ReadOnce(H2Session& server, std::string_view bytes, SessionClock::time_point now) {
  // The space is asked for anew before each read. If it held 10 bytes and 25 were left, this call
  // would take 10 and the caller would come back with the other 15.
  boost::asio::mutable_buffer space = server.ReadSpace();
  size_t n = std::min(space.size(), bytes.size());
  std::memcpy(space.data(), bytes.data(), n);
  server.Received(n, now);
  return n;
}

// Hands the bytes to the server read after read, as its connection does, up to a failure.
void Send(H2Session& server, std::string_view bytes,
          SessionClock::time_point now = SessionClock::now()) {
  // After a failure the rest of the bytes are dropped without a word, so callers check Failure()
  // themselves.
  while (!bytes.empty() && server.Failure() == H2Failure::kNone) {
    bytes.remove_prefix(ReadOnce(server, bytes, now));
  }
}

// Copies both buffers of a batch into one string, which stays valid after the session moves on. An
// empty string means there is nothing to send, and the loops over Output() end on it.
std::string Joined(const std::array<boost::asio::const_buffer, 2>& batch) {
  std::string bytes;
  for (const boost::asio::const_buffer& b : batch) {
    bytes.append(static_cast<const char*>(b.data()), b.size());
  }
  return bytes;
}

// Everything the server has to send now, written batch after batch as its connection does.
std::string Drain(H2Session& server, SessionClock::time_point now = SessionClock::now()) {
  std::string out;
  // The order matters: the batch is copied, then Written tells the session it is out, and only
  // then is Output asked again. Without Written the same batch would come back and the loop would
  // not end.
  for (std::string batch; !(batch = Joined(server.Output())).empty(); server.Written(now)) {
    out += batch;
  }
  return out;
}

// True once the session asks for its connection to be closed gracefully. That covers a finished
// shutdown and also the failures tested below, so it says nothing about the cause.
bool Done(const H2Session& server) { return server.WhatNext() == SessionNext::kCloseGracefully; }

// A client-side nghttp2 session, pumped in memory against the server session under test.
class Client {
 public:
  // nghttp2 copies the callbacks and the options into the session, so both are deleted here. It
  // keeps this object's address as user data, so a Client must not be copied or moved. The
  // SETTINGS frame queued at the end leaves with the connection preface on the first send.
  Client() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnClose);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // Lets the tests send header blocks far above the server's limit.
    nghttp2_option_set_max_send_header_block_length(opt, 4 << 20);
    nghttp2_session_client_new2(&session_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~Client() { nghttp2_session_del(session_); }

  // Queues a request and returns its stream identifier; bytes leave only when Pump or a direct
  // mem_send asks for them. A client's identifiers are odd and rising: 1, 3, 5 and so on.
  int32_t Submit(const std::string& method, const std::string& path,
                 std::vector<std::pair<std::string, std::string>> extra = {},
                 Upload* upload = nullptr) {
    // HTTP/2 wants the pseudo-header fields ahead of the regular ones, so the extra fields are
    // appended after these four.
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":scheme", "https"}, {":authority", "example.test"}, {":path", path}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::vector<nghttp2_nv> nva;
    // With NGHTTP2_NV_FLAG_NONE the library copies names and values, so these pointers into the
    // local vector need to hold only until the submit call returns.
    for (auto& [n, v] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()),
                     n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = upload;
    provider.read_callback = ReadUpload;
    // Without a provider the HEADERS frame itself ends the request; with one, the stream stays
    // open until ReadUpload reports the end of the data.
    int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                        upload != nullptr ? &provider : nullptr, nullptr);
    EXPECT_GT(id, 0);
    return id;
  }

  nghttp2_session* session() { return session_; }

  // Both steps are needed. The library does not call ReadUpload again for a deferred stream until
  // it is told to resume, and a flag still set would make that call defer once more.
  void Resume(int32_t id, Upload& upload) {
    upload.deferred = false;
    nghttp2_session_resume_data(session_, id);
  }

  // Moves bytes both ways until neither side has anything more to say.
  void Pump(H2Session& server) {
    // The bound turns two sides that keep answering each other into a test failure instead of a
    // hang.
    for (int round = 0; round < 100000; ++round) {
      std::string to_server;
      const uint8_t* data = nullptr;
      // Each call yields one chunk whose memory is valid only until the next call, so the bytes
      // are gathered in a string first.
      for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
        to_server.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      Send(server, to_server, now);
      // A fatal assertion leaves Pump but not the test that called it, which goes on to its own
      // checks.
      ASSERT_EQ(server.Failure(), H2Failure::kNone);
      std::string to_client = Drain(server, now);
      if (!to_client.empty()) Deliver(to_client);
      // Both directions must be silent in the same round: bytes the server has just sent may make
      // the client acknowledge something in the next one.
      if (to_server.empty() && to_client.empty()) return;
    }
    FAIL() << "the sessions never went quiet";
  }

  // Delivers bytes from the server as if they had arrived now.
  void Deliver(std::string_view bytes) {
    // Kept in raw form because nghttp2 deals with GOAWAY by itself; Goaways finds those frames
    // here later.
    from_server.append(bytes);
    // nghttp2 returns the number of bytes it took, or a negative error, so this also checks that a
    // strict client accepts the server's framing.
    ASSERT_EQ(nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  void SubmitSettings(std::vector<nghttp2_settings_entry> entries) {
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries.data(), entries.size());
  }

  // Looking up a stream with [] creates an empty Reply if nothing arrived for it, so a stream
  // without an answer reads as not closed.
  std::map<int32_t, Reply> replies;
  std::string from_server;                             // every byte the server sent
  // It stands still until a test assigns it, so all the events of one Pump carry the same time and
  // deadlines can be compared exactly.
  SessionClock::time_point now = SessionClock::now();  // the time the server is told

 private:
  static Client* Self(void* p) { return static_cast<Client*>(p); }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl,
                      const uint8_t* v, size_t vl, uint8_t, void* p) {
    // A second field of the same name replaces the first, so repeated response headers cannot be
    // told apart here.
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
  static ssize_t ReadUpload(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
    auto* u = static_cast<Upload*>(source->ptr);
    // Tells nghttp2 to leave this stream alone until nghttp2_session_resume_data is called; other
    // streams go on sending.
    if (u->deferred) return NGHTTP2_ERR_DEFERRED;
    size_t n = std::min(length, u->data.size() - u->sent);
    std::copy_n(u->data.data() + u->sent, n, buf);
    u->sent += n;
    // The flag is set in the same call that hands over the last bytes, which puts END_STREAM on
    // that DATA frame. An empty body therefore ends with an empty DATA frame.
    if (u->sent == u->data.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  nghttp2_session* session_ = nullptr;
};

// Raw frames, for what a well-behaved client library refuses to send.
std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload = "") {
  // The nine-byte frame header: length in three bytes, type, flags, then the stream in four, all
  // with the high byte first. A PING of eight bytes on stream 0 starts 00 00 08 06 00 and ends
  // with four zeros. No check is made, so a test can build frames that break the protocol.
  std::string f = {static_cast<char>(payload.size() >> 16), static_cast<char>(payload.size() >> 8),
                   static_cast<char>(payload.size()), static_cast<char>(type),
                   static_cast<char>(flags)};
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>(stream >> shift);
  return f + std::string(payload);
}

// GET / from the static table; the authority as a literal without indexing keeps no HPACK state.
std::string Get(uint32_t stream, uint8_t flags = NGHTTP2_FLAG_END_STREAM) {
  // The default flags end the request; passing 0 leaves the stream open for DATA or trailers. The
  // payload has no zero byte, so its length can be taken from the literal.
  return Frame(NGHTTP2_HEADERS, flags | NGHTTP2_FLAG_END_HEADERS, stream, "\x82\x87\x84\x01\x01x");
}

// A trailer section of one field (a literal name, without indexing).
std::string Trailers(uint32_t stream) {
  // The explicit length of 7 keeps the leading zero byte, which would otherwise end the string.
  // The literal is split before the 1 because \x011 would be read as a single escape.
  return Frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS, stream,
               std::string("\0\x03x-t\x01"
                           "1",
                           7));
}

// What a client must send before other frames: the fixed preface and a SETTINGS frame, here an
// empty one. The raw-frame tests put it in front of their first input.
const std::string kClientStart =
    std::string(NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN) + Frame(NGHTTP2_SETTINGS, 0, 0);

// Feeds the input in reads of a connection's size, taking the output after each, as a connection
// does; returns the first failure.
H2Failure Feed(H2Session& server, std::string_view input, std::string& out) {
  // The output is drained even after the read that fails, so the GOAWAY explaining the failure
  // still lands in out. Bytes are appended, so a caller that wants only the new ones clears the
  // string first.
  while (!input.empty() && server.Failure() == H2Failure::kNone) {
    input.remove_prefix(ReadOnce(server, input, SessionClock::now()));
    out += Drain(server);
  }
  return server.Failure();
}

struct Goaway {
  uint32_t last_stream = 0;
  uint32_t error_code = 0;
};

// The GOAWAY frames among the frames; also lists the streams that got a response.
std::vector<Goaway> Goaways(std::string_view out, std::set<uint32_t>* answered = nullptr) {
  std::vector<Goaway> goaways;
  // Reads four bytes, high byte first, and clears the top bit, which is reserved in stream
  // identifiers. The error codes compared here are small, so the mask does not change them.
  auto be32 = [](std::string_view b) {
    return (uint32_t{uint8_t(b[0])} << 24 | uint32_t{uint8_t(b[1])} << 16 |
            uint32_t{uint8_t(b[2])} << 8 | uint8_t(b[3])) &
           0x7fffffff;
  };
  // Walks from frame to frame, so the text must begin at a frame boundary. A PING takes 9 + 8 = 17
  // bytes, and the next header is read right after them.
  while (out.size() >= 9) {
    size_t length = uint8_t(out[0]) << 16 | uint8_t(out[1]) << 8 | uint8_t(out[2]);
    std::string_view payload = out.substr(9, length);
    // The payload starts with the last stream identifier, followed by the error code at offset 4.
    if (out[3] == NGHTTP2_GOAWAY) goaways.push_back({be32(payload), be32(payload.substr(4))});
    if (out[3] == NGHTTP2_HEADERS && answered) answered->insert(be32(out.substr(5)));
    // The minimum keeps remove_prefix within bounds if the text ends inside a frame.
    out.remove_prefix(std::min(out.size(), 9 + length));
  }
  return goaways;
}

// The settings a session takes; the limits as the options give them (0: the default header limit).
// The layers above's error format, as the engines are handed it.
void TestErrors(ResponseWriter& w, int status, std::string_view message) {
  // The unusual content type marks the answers that go through write_error. The 413 below carries
  // it, while the 431 is a fixed plain-text answer that does not pass through here.
  w.Header().Set("Content-Type", "application/x-error");
  w.WriteHeader(status);
  w.Write(std::to_string(status) + " " + std::string(message));
}

// Sets no timeouts; the tests that need them fill them in afterwards.
ServerSettings Settings(HandlerPtr handler, int64_t max_header_bytes = 0,
                        int64_t max_body_bytes = kDefaultMaxBodyBytes) {
  ServerSettings s;
  s.handler = std::move(handler);
  s.max_header_bytes = max_header_bytes;
  s.max_body_bytes = max_body_bytes;
  s.write_error = TestErrors;
  return s;
}

// Answers with the request body, or with the path when there is none.
HandlerPtr Echo() {
  // An upload with an empty body is answered with its path too, since only the size of the body is
  // looked at.
  return MakeHandler([](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write(r.body.empty() ? r.path : r.body);
  });
}

TEST(H2SessionTest, GetBuildsTheRequestAndTheResponse) {
  Request seen;
  auto handler = MakeHandler([&seen](ResponseWriter& w, Request& r) {
    // A copy, because the checks run after the exchange is over.
    seen = r;
    w.Header().Set("X-Reply", "Yes");
    w.Header().Set("Connection", "close");  // forbidden in HTTP/2: must be dropped
    w.Header().Set("Transfer-Encoding", "chunked");
    w.WriteHeader(201);
    w.Write("hello");
  });
  H2Session server(Settings(handler), "192.0.2.7:5555", SessionClock::now());
  Client client;
  // HTTP/2 lets a client split its cookies over several fields; the handler must see them joined
  // with a semicolon and a space, as one HTTP/1 Cookie header would be.
  int32_t id = client.Submit("GET", "/a%2Fb?x=1",
                             {{"x-custom", "v1"}, {"cookie", "a=1"}, {"cookie", "b=2"}});
  client.Pump(server);

  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/a%2Fb?x=1");
  EXPECT_EQ(seen.path, "/a%2Fb");
  EXPECT_EQ(seen.version, 20);
  // There is no Host field in the request: the value comes from :authority.
  EXPECT_EQ(seen.headers.Get("Host"), "example.test");
  EXPECT_EQ(seen.headers.Get("X-Custom"), "v1");
  EXPECT_EQ(seen.headers.Get("Cookie"), "a=1; b=2");
  // -1 stands for no declared length, which differs from a declared length of 0.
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
  // The handler gave no length; the session counted the five bytes of the body.
  EXPECT_EQ(reply.headers.at("content-length"), "5");
  EXPECT_TRUE(std::regex_match(
      reply.headers.at("date"),
      std::regex(
          R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
      << reply.headers.at("date");
  EXPECT_EQ(reply.body, "hello");
  // Idle and Done are separate: no stream is open, yet the connection stays up for further
  // requests.
  EXPECT_TRUE(server.Idle());
  EXPECT_FALSE(Done(server));
}

TEST(H2SessionTest, MegabyteBodiesBothWaysUnderDefaultWindows) {
  int64_t seen_length = 0;
  auto handler = MakeHandler([&seen_length](ResponseWriter& w, Request& r) {
    seen_length = r.content_length;
    w.Write(r.body);
    w.Write(r.body);  // twice the request: the response also crosses many windows
  });
  H2Session server(Settings(handler), "", SessionClock::now());
  Client client;
  std::string data;
  // Running numbers instead of one repeated letter, so that a lost, doubled or swapped piece
  // changes the text.
  for (int i = 0; data.size() < (1 << 20); ++i) data += std::to_string(i) + ",";
  data.resize(1 << 20);
  Upload upload{data};
  int32_t id =
      client.Submit("POST", "/up", {{"content-length", std::to_string(data.size())}}, &upload);
  client.Pump(server);

  // 1,048,576 bytes are more than sixteen default windows of 65,535, so the upload completes only
  // if the server keeps reopening them.
  EXPECT_EQ(seen_length, 1 << 20);
  const Reply& reply = client.replies[id];
  ASSERT_TRUE(reply.closed);
  EXPECT_EQ(reply.headers.at(":status"), "200");
  EXPECT_EQ(reply.headers.at("content-length"), std::to_string(2 * data.size()));
  // Compared as a boolean so that a failure prints the size and not megabytes of text.
  EXPECT_TRUE(reply.body == data + data) << "got " << reply.body.size() << " bytes";
}

TEST(H2SessionTest, StaticBodyCrossesManyWindowsIntact) {
  static const std::string kDocument = [] {
    std::string d;
    for (int i = 0; d.size() < 300000; ++i) d += std::to_string(i) + ";";
    return d;
  }();
  auto handler = MakeHandler([](ResponseWriter& w, Request&) { w.WriteStatic(kDocument); });
  H2Session server(Settings(handler), "", SessionClock::now());
  Client client;
  std::vector<int32_t> ids;
  // Each document of about 300,000 bytes needs five default stream windows, and the four together
  // compete for the one connection window.
  for (int i = 0; i < 4; ++i) ids.push_back(client.Submit("GET", "/doc"));
  client.Pump(server);
  for (int32_t id : ids) {
    const Reply& reply = client.replies[id];
    ASSERT_TRUE(reply.closed);
    EXPECT_EQ(reply.headers.at("content-length"), std::to_string(kDocument.size()));
    EXPECT_TRUE(reply.body == kDocument) << "got " << reply.body.size() << " bytes";
  }
}

TEST(H2SessionTest, OutputIsTakenInBoundedBatchesWhateverThePeersWindows) {
  static const std::string kDocument(300000, 'd');
  auto handler = MakeHandler([](ResponseWriter& w, Request&) { w.WriteStatic(kDocument); });
  H2Session server(Settings(handler), "", SessionClock::now());
  Client client;
  // Opens the stream and connection windows so wide that flow control no longer limits the output,
  // which leaves the session's own batch size as the bound under test.
  client.SubmitSettings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, (1u << 31) - 1}});
  nghttp2_submit_window_update(client.session(), NGHTTP2_FLAG_NONE, 0, (1 << 30));
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(client.Submit("GET", "/doc"));
  client.Pump(server);  // takes everything at once: the whole of each body is allowed
  ASSERT_TRUE(client.replies[ids.back()].closed);

  // By now the wide windows are in force. This second set is sent by hand, because Pump would
  // drain the answers without showing the single batches.
  for (int i = 0; i < 4; ++i) ids.push_back(client.Submit("GET", "/doc"));
  const uint8_t* data = nullptr;
  std::string to_server;
  for (ssize_t n; (n = nghttp2_session_mem_send(client.session(), &data)) > 0;) {
    to_server.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  Send(server, to_server, client.now);
  ASSERT_EQ(server.Failure(), H2Failure::kNone);
  // One batch plus one frame at the default maximum: 16,384 bytes of payload and the nine of its
  // header.
  constexpr size_t kMost = H2Session::kOutputBatch + 16384 + 9;
  int batches = 0;
  for (std::string out; !(out = Joined(server.Output())).empty(); ++batches) {
    EXPECT_LE(out.size(), kMost) << "at most one frame past the batch";
    // Output can be called again without losing or repeating data; only Written moves the session
    // on.
    EXPECT_EQ(Joined(server.Output()), out) << "the same batch until it is written";
    client.Deliver(out);
    server.Written(client.now);
  }
  // The four bodies alone are 1,200,000 bytes, and no batch may pass kMost, so fewer batches would
  // mean that data was lost or a bound broken.
  EXPECT_GE(batches, int(4 * kDocument.size() / kMost));
  for (int32_t id : ids) {
    ASSERT_TRUE(client.replies[id].closed);
    EXPECT_TRUE(client.replies[id].body == kDocument) << client.replies[id].body.size();
  }
}

TEST(H2SessionTest, HeadAndBodilessStatusesSendNoBody) {
  auto handler = MakeHandler([](ResponseWriter& w, Request& r) {
    // The handler still writes a body after setting 204; dropping it is the session's job.
    if (r.path == "/none") w.WriteHeader(204);
    w.Write("hello");
  });
  H2Session server(Settings(handler), "", SessionClock::now());
  Client client;
  int32_t head = client.Submit("HEAD", "/x");
  int32_t none = client.Submit("GET", "/none");
  client.Pump(server);

  ASSERT_TRUE(client.replies[head].closed);
  EXPECT_EQ(client.replies[head].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[head].headers.at(":status"), "200");
  // HEAD reports the length a GET would have, though no body follows; a 204 carries no length at
  // all.
  EXPECT_EQ(client.replies[head].headers.at("content-length"), "5");
  EXPECT_EQ(client.replies[head].body, "");
  ASSERT_TRUE(client.replies[none].closed);
  EXPECT_EQ(client.replies[none].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[none].headers.at(":status"), "204");
  EXPECT_EQ(client.replies[none].headers.count("content-length"), 0u);
  EXPECT_EQ(client.replies[none].body, "");
}

TEST(H2SessionTest, ConcurrentStreamsEachGetTheirOwnAnswer) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  Client client;
  std::map<int32_t, std::string> paths;
  // Sized before the first request is submitted, because the client keeps pointers into the vector
  // and growth would move the elements.
  std::vector<Upload> uploads(8);
  for (int i = 0; i < 40; ++i) {
    std::string path = "/item/" + std::to_string(i);
    if (i < 8) {
      // Large uploads interleave with the small requests on the connection window.
      uploads[i].data = std::string(200000, static_cast<char>('a' + i));
      paths[client.Submit("PUT", path, {}, &uploads[i])] = uploads[i].data;
    } else {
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

// Uploads that together pass the connection's body budget wait for it, and all complete.
TEST(H2SessionTest, BodiesBeyondTheBudgetWaitTheirTurn) {
  constexpr int64_t kMaxBody = 256 << 10;  // a budget of 512 KiB
  H2Session server(Settings(Echo(), 0, kMaxBody), "", SessionClock::now());
  Client client;
  std::map<int32_t, std::string> sent;
  std::vector<Upload> uploads(12);
  for (size_t i = 0; i < uploads.size(); ++i) {
    // Twelve bodies from 262,144 down to 251,144 bytes make about 3 MB, nearly six times the
    // budget. Each has its own length and letter, so bytes that reach the wrong stream are
    // noticed.
    uploads[i].data = std::string(kMaxBody - 1000 * i, static_cast<char>('a' + i));
    sent[client.Submit("PUT", "/u", {}, &uploads[i])] = uploads[i].data;
  }
  client.Pump(server);
  for (const auto& [id, expected] : sent) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(client.replies[id].closed);
    EXPECT_EQ(client.replies[id].headers[":status"], "200");
    EXPECT_TRUE(client.replies[id].body == expected);
  }
  EXPECT_TRUE(server.Idle());
}

TEST(H2SessionTest, BodiesAboveTheMaximumGet413) {
  constexpr int64_t kMaxBody = 100000;
  // The sizes sit at the limit and just past it; the undeclared one is three times the limit,
  // since without a length the server has to count what arrives.
  struct Case {
    std::string name;
    size_t size;
    bool declared;
    std::string status;
  } cases[] = {
      {"declared, at the maximum", kMaxBody, true, "200"},
      {"declared, above", kMaxBody + 1, true, "413"},
      {"undeclared, at the maximum", kMaxBody, false, "200"},
      {"undeclared, above", 3 * kMaxBody, false, "413"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto handler = MakeHandler([&calls](ResponseWriter& w, Request&) {
      ++calls;
      w.Write("served");
    });
    H2Session server(Settings(handler, 0, kMaxBody), "", SessionClock::now());
    Client client;
    Upload upload{std::string(c.size, 'x')};
    std::vector<std::pair<std::string, std::string>> fields;
    if (c.declared) fields.emplace_back("content-length", std::to_string(c.size));
    int32_t id = client.Submit("PUT", "/u", fields, &upload);
    client.Pump(server);
    const Reply& reply = client.replies[id];
    ASSERT_TRUE(reply.closed);
    EXPECT_EQ(reply.headers.at(":status"), c.status);
    // A refusal is a complete response, so the stream ends without an error code, like one that
    // was served.
    EXPECT_EQ(reply.error_code, NGHTTP2_NO_ERROR);
    // The handler must not run for a refused body, whether its size was declared or found by
    // counting.
    EXPECT_EQ(calls, c.status == "200" ? 1 : 0);
    if (c.status == "413") {
      EXPECT_EQ(reply.headers.at("content-type"), "application/x-error");
      EXPECT_EQ(reply.body, "413 request body is larger than 100000 bytes");
      // Refused before it was read: at most what the stream window let through.
      if (c.declared) {
        // A stream starts with a window of 65,535 bytes, so a smaller count than 65,536 shows that
        // no more was granted after the declared length was seen. An undeclared body has to pass
        // the limit first, so this bound does not hold for it.
        EXPECT_LT(upload.sent, 65536u);
      }
    }
    EXPECT_TRUE(server.Idle());
  }
}

TEST(H2SessionTest, HeaderBlockAboveTheLimitGets431) {
  // The limit gets 4,096 bytes on top: with 1,000 the edge is at 5,096, so 4,000 passes and 6,000
  // does not. With the default of 1,048,576 it is at 1,052,672, between 17 and 18 fields of
  // 61,000.
  struct Case {
    int64_t limit;
    int fields;
    size_t field_size;
    std::string status;
  } cases[] = {
      {1000, 1, 4000, "200"},  // within the limit plus 4096
      {1000, 1, 6000, "431"},
      {10000, 1, 60000, "431"},  // one field far past a small limit: its own bytes pay for it
      {0, 17, 61000, "200"},     // 0 means 1 MiB: about 1,037,000 bytes pass
      {0, 18, 61000, "431"},     // about 1,098,000 bytes do not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " / " + std::to_string(c.fields));
    int calls = 0;
    auto handler = MakeHandler([&calls](ResponseWriter& w, Request&) {
      ++calls;
      w.Write("ok");
    });
    H2Session server(Settings(handler, c.limit), "", SessionClock::now());
    Client client;
    std::vector<std::pair<std::string, std::string>> extra;
    for (int i = 0; i < c.fields; ++i) {
      extra.emplace_back("x-big-" + std::to_string(i), std::string(c.field_size, 'v'));
    }
    int32_t big = client.Submit("GET", "/big", extra);
    // Header compression state belongs to the whole connection, so this request also shows that
    // the refused block left that state usable for the next one.
    int32_t after = client.Submit("GET", "/after");
    client.Pump(server);

    const Reply& reply = client.replies[big];
    ASSERT_TRUE(reply.closed);
    EXPECT_EQ(reply.headers.at(":status"), c.status);
    if (c.status == "431") {
      EXPECT_EQ(reply.body, "431 Request Header Fields Too Large");
      EXPECT_EQ(reply.headers.at("content-type"), "text/plain; charset=utf-8");
      // The single call is the one for /after.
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
  H2Session server(Settings(handler), "127.0.0.1:1", SessionClock::now());
  Client client;
  // A space is not allowed in a field name, which makes the request malformed. That is the
  // stream's own fault and must not end the connection.
  int32_t malformed = client.Submit("GET", "/m", {{"bad name", "x"}});
  int32_t thrown = client.Submit("GET", "/throw");
  int32_t fine = client.Submit("GET", "/fine");
  client.Pump(server);

  EXPECT_TRUE(client.replies[malformed].closed);
  EXPECT_EQ(client.replies[malformed].error_code, NGHTTP2_PROTOCOL_ERROR);
  EXPECT_TRUE(client.replies[thrown].closed);
  // An exception from a handler resets its own stream; the requests before and after it keep their
  // own results.
  EXPECT_EQ(client.replies[thrown].error_code, NGHTTP2_INTERNAL_ERROR);
  EXPECT_EQ(client.replies[fine].body, "fine");
  EXPECT_TRUE(server.Idle());
  EXPECT_FALSE(Done(server));
}

// The highest possible stream identifier. A GOAWAY carrying it announces the shutdown without
// turning away a request that is already on its way.
constexpr uint32_t kNoticeLastStream = (1u << 31) - 1;

TEST(H2SessionTest, ShutdownLetsTheRunningStreamFinish) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  Client client;
  // The body is held back, so the request is still incomplete when the shutdown begins.
  Upload upload{"late body", 0, true};
  int32_t id = client.Submit("POST", "/slow", {}, &upload);
  client.Pump(server);
  EXPECT_FALSE(server.Idle());

  server.Shutdown();
  client.Pump(server);  // the notice, the PING, its ACK, the final GOAWAY
  std::vector<Goaway> goaways = Goaways(client.from_server);
  ASSERT_EQ(goaways.size(), 2u);
  EXPECT_EQ(goaways[0].last_stream, kNoticeLastStream);
  // The final GOAWAY names the highest stream the server took on, so the client knows that this
  // one will still be answered.
  EXPECT_EQ(goaways[1].last_stream, static_cast<uint32_t>(id));
  EXPECT_FALSE(Done(server)) << "a stream is still running";
  EXPECT_FALSE(client.replies[id].closed);

  // Only now does the request end; its answer must arrive although both GOAWAYs are already out.
  client.Resume(id, upload);
  client.Pump(server);
  ASSERT_TRUE(client.replies[id].closed);
  EXPECT_EQ(client.replies[id].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[id].body, "late body");
  EXPECT_TRUE(server.Idle());
  EXPECT_TRUE(Done(server));
}

TEST(H2SessionTest, ShutdownOfAnIdleSessionIsDoneOnceTheFinalGoawayIsSent) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  std::string out;
  // Raw frames are used here because the nghttp2 client would answer the PING by itself, and the
  // state before that answer could not be checked.
  ASSERT_EQ(Feed(server, kClientStart, out), H2Failure::kNone);
  server.Shutdown();
  EXPECT_FALSE(Done(server)) << "nothing is sent yet";
  out.clear();
  out += Drain(server);
  EXPECT_FALSE(Done(server)) << "the PING is not answered yet";
  ASSERT_EQ(Goaways(out).size(), 1u);
  out.clear();
  // An acknowledgement repeats the eight bytes of the PING it answers, so this payload has to
  // match the one the session sends.
  ASSERT_EQ(Feed(server, Frame(NGHTTP2_PING, NGHTTP2_FLAG_ACK, 0, "shutdown"), out),
            H2Failure::kNone);
  std::vector<Goaway> goaways = Goaways(out);
  ASSERT_EQ(goaways.size(), 1u);
  // No request was ever taken, so the last stream is 0.
  EXPECT_EQ(goaways[0].last_stream, 0u);
  EXPECT_EQ(goaways[0].error_code, NGHTTP2_NO_ERROR);
  EXPECT_TRUE(Done(server));
}

TEST(H2SessionTest, RequestSentWithTheShutdownIsServed) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  Client client;
  int32_t before = client.Submit("GET", "/before");
  client.Pump(server);

  server.Shutdown();
  // Held back from the client: once nghttp2 has read a GOAWAY it starts no new requests, and the
  // crossing could not be staged.
  std::string notice = Drain(server);
  // The client sends a request before the notice reaches it: they cross on the wire.
  int32_t crossing = client.Submit("GET", "/crossing");
  std::string request;
  const uint8_t* data = nullptr;
  for (ssize_t n; (n = nghttp2_session_mem_send(client.session(), &data)) > 0;) {
    request.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  Send(server, request);
  ASSERT_EQ(server.Failure(), H2Failure::kNone);
  // The notice arrives after the request has left. The client now acknowledges the PING, which
  // tells the server that nothing sent before the notice is still on the way.
  client.Deliver(notice);
  client.Pump(server);  // the answer, then the PING's ACK and the final GOAWAY

  std::vector<Goaway> goaways = Goaways(client.from_server);
  ASSERT_EQ(goaways.size(), 2u);
  EXPECT_EQ(goaways[0].last_stream, kNoticeLastStream);
  // The final GOAWAY counts the crossing request in, so the client need not repeat it.
  EXPECT_EQ(goaways[1].last_stream, static_cast<uint32_t>(crossing));
  EXPECT_EQ(client.replies[before].body, "/before");
  ASSERT_TRUE(client.replies[crossing].closed);
  EXPECT_EQ(client.replies[crossing].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[crossing].body, "/crossing");
  EXPECT_TRUE(Done(server));
}

TEST(H2SessionTest, UnansweredShutdownNoticeGetsTheFinalGoawayFromItsDeadline) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  std::string out;
  ASSERT_EQ(Feed(server, kClientStart + Get(1), out), H2Failure::kNone);
  // An hour ahead of the real clock, to show that the wait is counted from the time given to
  // Written and not from a clock the session reads itself.
  SessionClock::time_point written = SessionClock::now() + std::chrono::hours(1);  // the caller's
  server.Shutdown();
  out += Drain(server, written);  // the notice and the PING, never answered
  SessionDeadline due = server.Deadline();
  // The wait for the acknowledgement is reported as an idle deadline, though these settings have
  // no idle timeout.
  EXPECT_EQ(due.kind, SessionDeadline::Kind::kIdle);
  EXPECT_EQ(due.at, written + H2Session::kShutdownAckWait);
  // One millisecond early nothing may happen; the deadline itself, just below, already counts as
  // due.
  server.Expire(due.at - std::chrono::milliseconds(1));
  EXPECT_FALSE(Done(server));
  server.Expire(due.at);
  out += Drain(server);
  EXPECT_TRUE(Done(server));
  std::vector<Goaway> goaways = Goaways(out);
  ASSERT_EQ(goaways.size(), 2u);
  EXPECT_EQ(goaways[1].last_stream, 1u);
  EXPECT_EQ(server.Deadline().kind, SessionDeadline::Kind::kNone);
}

TEST(H2SessionTest, ShutdownCalledAgainSendsTheFinalGoawayWithoutTheAck) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  std::string out;
  ASSERT_EQ(Feed(server, kClientStart + Get(1), out), H2Failure::kNone);
  server.Shutdown();
  out += Drain(server);  // the notice and the PING, never answered
  EXPECT_FALSE(Done(server));
  // A repeated call stops waiting for the acknowledgement and goes straight to the final GOAWAY.
  server.Shutdown();
  out += Drain(server);
  EXPECT_TRUE(Done(server));
  server.Shutdown();  // once the final GOAWAY is out, nothing more
  EXPECT_EQ(Drain(server), "");
  std::vector<Goaway> goaways = Goaways(out);
  // The notice and the final one, although Shutdown was called three times.
  ASSERT_EQ(goaways.size(), 2u);
  EXPECT_EQ(goaways[1].last_stream, 1u);
}

TEST(H2SessionTest, HeaderBlockOnAClosedStreamIdentifierEndsTheConnection) {
  struct Case {
    std::string name;
    std::string first;
    std::string then;  // sent once the answers to the first frames are out
    std::optional<uint32_t>
        goaway_last_stream;  // with PROTOCOL_ERROR; none: the connection goes on
    // Empty for the lower identifier: streams 5 and 3 arrive together, and the connection ends
    // before stream 5 gets its response.
    std::set<uint32_t> answered;
  } cases[] = {
      {"lower identifier", Get(5) + Get(3), "", 5, {}},
      {"identifier of a finished stream", Get(1) + Get(3), Get(1), 3, {1, 3}},
      {"trailers of an open stream", Get(1, 0) + Get(3), Trailers(1), std::nullopt, {1, 3}},
      {"skipped identifiers", Get(1) + Get(7), Get(9), std::nullopt, {1, 7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Session server(Settings(Echo()), "", SessionClock::now());
    std::string out;
    out += Drain(server);
    H2Failure error = Feed(server, kClientStart + c.first, out);
    // A first input that already failed leaves nothing to test here. An empty second input sends
    // nothing and returns the state as it is.
    if (error == H2Failure::kNone) error = Feed(server, c.then, out);
    std::set<uint32_t> answered;
    std::vector<Goaway> goaways = Goaways(out, &answered);
    EXPECT_EQ(answered, c.answered);
    // In this table a connection is to be closed exactly when a GOAWAY is expected.
    EXPECT_EQ(Done(server), c.goaway_last_stream.has_value());
    if (!c.goaway_last_stream) {
      EXPECT_EQ(error, H2Failure::kNone);
      EXPECT_EQ(goaways.size(), 0u);
      continue;
    }
    EXPECT_NE(error, H2Failure::kNone);
    ASSERT_EQ(goaways.size(), 1u);
    EXPECT_EQ(goaways[0].error_code, NGHTTP2_PROTOCOL_ERROR);
    EXPECT_EQ(goaways[0].last_stream, *c.goaway_last_stream);
  }
}

TEST(H2SessionTest, FramesWithoutProgressEndTheConnectionBeyondAnAllowance) {
  const std::string ping = Frame(NGHTTP2_PING, 0, 0, std::string(8, 'p'));
  const std::string empty_data = Frame(NGHTTP2_DATA, 0, 1);
  // A padding length of 3 followed by three zero bytes: four bytes on the wire that carry no data
  // at all.
  const std::string padded_data =
      Frame(NGHTTP2_DATA, NGHTTP2_FLAG_PADDED, 1, std::string("\x03\0\0\0", 4));
  // The payloads with zero bytes are given a length, since a bare literal would be cut at the
  // first one. This one reopens the connection window by a single byte.
  const std::string window_update = Frame(NGHTTP2_WINDOW_UPDATE, 0, 0, std::string("\0\0\0\1", 4));
  const std::string priority = Frame(NGHTTP2_PRIORITY, 0, 3, std::string("\0\0\0\0\x10", 5));
  const std::string settings = Frame(NGHTTP2_SETTINGS, 0, 0);
  // HTTP/2 tells a receiver to ignore frames of a type it does not know, so they cost the sender
  // nothing and have to be counted like the others.
  const std::string unknown = Frame(0x20, 0, 0, "x");
  struct Case {
    std::string name;
    std::string flood;
    // The allowance lies somewhere from 450 up to below 3,000 frames for a connection with one
    // request; the exact number is not fixed here.
    int frames;
    bool ends;
  } cases[] = {
      {"PING", ping, 3000, true},
      {"empty DATA", empty_data, 3000, true},
      {"padding-only DATA", padded_data, 3000, true},
      {"WINDOW_UPDATE", window_update, 3000, true},
      {"PRIORITY", priority, 3000, true},
      {"SETTINGS", settings, 3000, true},
      {"unknown type", unknown, 3000, true},
      {"within the allowance", ping, 450, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Session server(Settings(Echo()), "", SessionClock::now());
    std::string out;
    out += Drain(server);
    // Stream 1 stays open (no END_STREAM), so DATA frames on it are accepted.
    ASSERT_EQ(Feed(server, kClientStart + Get(1, 0), out), H2Failure::kNone);
    // All of it is passed as one string, and Feed stops at the read in which the session gives up.
    std::string flood;
    for (int i = 0; i < c.frames; ++i) flood += c.flood;
    H2Failure error = Feed(server, flood, out);
    std::vector<Goaway> goaways = Goaways(out);
    EXPECT_EQ(Done(server), c.ends);
    if (!c.ends) {
      EXPECT_EQ(error, H2Failure::kNone);
      EXPECT_EQ(goaways.size(), 0u);
      continue;
    }
    EXPECT_EQ(error, H2Failure::kFramesWithoutProgress);
    ASSERT_EQ(goaways.size(), 1u);
    EXPECT_EQ(goaways[0].error_code, NGHTTP2_ENHANCE_YOUR_CALM);
  }
}

TEST(H2SessionTest, EachRequestWidensTheAllowance) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  std::string out;
  out += Drain(server);
  const std::string ping = Frame(NGHTTP2_PING, 0, 0, std::string(8, 'p'));
  std::string input = kClientStart;
  // 200 requests with 10 PINGs each: 2,000 frames in all, never more than the requests allow.
  for (uint32_t i = 0; i < 200; ++i) {
    // Gives the identifiers 1, 3, 5 up to 399. Each request comes before its own ten PINGs, so the
    // allowance has grown by the time they are counted.
    input += Get(2 * i + 1);
    for (int k = 0; k < 10; ++k) input += ping;
  }
  EXPECT_EQ(Feed(server, input, out), H2Failure::kNone);
  EXPECT_EQ(Goaways(out).size(), 0u);
}

TEST(H2SessionTest, GarbageInsteadOfThePrefaceFailsTheConnection) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  Send(server, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(server.Failure(), H2Failure::kNone);
  Drain(server);
  EXPECT_TRUE(Done(server));
}

// Both protocols plan the head alike: what cannot be sent becomes the fixed 500, and a HEAD
// handler that wrote a body gets that body's length, not the one it declared.
TEST(H2SessionTest, ResponseHeadPolicyIsShared) {
  auto handler = MakeHandler([](ResponseWriter& w, Request& r) {
    // Written out as it stands, the line break would start a second header field. The checks below
    // want neither that field nor the handler's own body, only the fixed answer.
    if (r.path == "/bad") w.Header().Set("X", "a\r\nInjected: 1");
    w.Header().Set("Content-Length", "42");
    w.Write("hello");
  });
  H2Session server(Settings(handler), "", SessionClock::now());
  Client client;
  int32_t bad = client.Submit("GET", "/bad");
  int32_t head = client.Submit("HEAD", "/x");
  client.Pump(server);
  EXPECT_EQ(client.replies[bad].headers.at(":status"), "500");
  EXPECT_EQ(client.replies[bad].headers.count("injected"), 0u);
  EXPECT_EQ(client.replies[bad].body, "500 Internal Server Error");
  // The five bytes of hello, not the declared 42.
  EXPECT_EQ(client.replies[head].headers.at("content-length"), "5");
}

// The read timeout bounds each request stream from its HEADERS to its END_STREAM, the write
// timeout each response that stops moving; with no stream open the idle timeout applies.
TEST(H2SessionTest, DeadlineTable) {
  using std::chrono::seconds;
  using Kind = SessionDeadline::Kind;
  // Captured by reference in the handler, so it has to outlive the session's last request.
  std::string big(200000, 'b');
  ServerSettings settings =
      Settings(MakeHandler([&big](ResponseWriter& w, Request&) { w.Write(big); }));
  // Three different lengths, so that a due time shows which timeout it came from: t0 + 10 can only
  // be the read timeout.
  settings.read_timeout = seconds(10);
  settings.write_timeout = seconds(20);
  settings.idle_timeout = seconds(30);
  H2Session server(settings, "", SessionClock::now());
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
  // Pumped before the next request, so that the window of zero is in force when the response
  // starts.
  client.Pump(server);
  int32_t writing = client.Submit("GET", "/big");
  client.Pump(server);
  // One second early: the stalled upload must survive this.
  server.Expire(t0 + seconds(9));
  client.Pump(server);
  EXPECT_FALSE(client.replies[reading].closed);
  server.Expire(t0 + seconds(10));
  client.now = t0 + seconds(10);
  client.Pump(server);
  EXPECT_TRUE(client.replies[reading].closed);
  EXPECT_EQ(client.replies[reading].error_code, NGHTTP2_CANCEL);
  EXPECT_EQ(server.Deadline().kind, Kind::kWrite);
  // The response got stuck at t0 + 2, and the write timeout adds 20. The upload cancelled at t0 +
  // 10 does not move it.
  EXPECT_EQ(server.Deadline().at, t0 + seconds(22));
  server.Expire(t0 + seconds(22));
  client.now = t0 + seconds(22);
  client.Pump(server);
  EXPECT_TRUE(client.replies[writing].closed);
  EXPECT_EQ(client.replies[writing].error_code, NGHTTP2_CANCEL);
  // Header frames are not subject to flow control, so the status got through before the body
  // stuck.
  EXPECT_EQ(client.replies[writing].headers.at(":status"), "200");
  // Nothing open: idle from the last stream's close; then the graceful close begins.
  EXPECT_TRUE(server.Idle());
  EXPECT_EQ(server.Deadline().kind, Kind::kIdle);
  // The last stream closed at t0 + 22, and the idle timeout adds 30.
  EXPECT_EQ(server.Deadline().at, t0 + seconds(52));
  server.Expire(t0 + seconds(52));
  client.Pump(server);
  std::vector<Goaway> goaways = Goaways(client.from_server);
  ASSERT_EQ(goaways.size(), 2u) << "the notice, then the final GOAWAY once the PING is answered";
  EXPECT_EQ(goaways[1].last_stream, static_cast<uint32_t>(writing));
  // With the final GOAWAY sent there is nothing left to wait for.
  EXPECT_EQ(server.Deadline().kind, Kind::kNone);
}

TEST(H2SessionTest, WithoutTimeoutsNothingIsDue) {
  H2Session server(Settings(Echo()), "", SessionClock::now());
  Client client;
  // An open, unfinished request, which a read timeout would cover if one were set.
  Upload stalled{"x", 0, true};
  client.Submit("PUT", "/stalled", {}, &stalled);
  client.Pump(server);
  EXPECT_EQ(server.Deadline().kind, SessionDeadline::Kind::kNone);
}

// Defers "/slow…" to blocking work that answers with its path (and throws for "/slow/throw");
// answers every other path at once. The answer is found off the loop and written back on it.
HandlerPtr Deferring() {
  // Run sees the request on another thread and leaves the response alone; its result travels in
  // answer to Finish, which writes it. If Run throws, answer stays empty.
  struct Work final : BlockingWork {
    void Run(ResponseWriter&, Request& r) override {
      if (r.path == "/slow/throw") throw std::runtime_error("store failed");
      answer = "deferred " + r.path;
    }
    void Finish(ResponseWriter& w, Request&) override { w.Write(answer); }
    std::string answer;
  };
  return MakeHandler([](ResponseWriter& w, Request& r) {
    if (!r.path.starts_with("/slow")) return w.Write("inline " + r.path);
    w.Defer(std::make_unique<Work>(), r);
  });
}

// Takes every deferred request and runs it on a thread of its own, as the pool does.
std::vector<DeferredExchangePtr> RunDeferred(H2Session& server) {
  std::vector<DeferredExchangePtr> done;
  while (DeferredExchangePtr d = server.TakeDeferred()) done.push_back(std::move(d));
  // One extra thread runs all the work in turn. Joining it before the loop below makes what Run
  // stored visible to Finish.
  std::thread([&] {
    for (auto& d : done) d->Run();
  }).join();
  for (auto& d : done) d->Finish();
  // The session does not know the results yet: its streams stay open until the caller passes each
  // exchange to Completed.
  return done;
}

TEST(H2SessionTest, StreamsGoOnWhileDeferredWorkRuns) {
  H2Session server(Settings(Deferring()), "", SessionClock::now(), HandOver());
  Client client;
  int32_t slow = client.Submit("GET", "/slow");
  int32_t thrown = client.Submit("GET", "/slow/throw");
  int32_t fast = client.Submit("GET", "/fast");
  client.Pump(server);
  // Submitted last and answered first, since it does not queue behind the deferred requests.
  EXPECT_EQ(client.replies[fast].body, "inline /fast");
  EXPECT_FALSE(client.replies[slow].closed);
  EXPECT_FALSE(server.Idle());
  EXPECT_EQ(server.Deadline().kind, SessionDeadline::Kind::kNone) << "no timeouts were set";

  std::vector<DeferredExchangePtr> done = RunDeferred(server);
  ASSERT_EQ(done.size(), 2u);
  // Work is taken in the order the requests came in.
  EXPECT_EQ(done[0]->stream, slow);
  int32_t later = client.Submit("GET", "/fast/2");  // the connection reads on meanwhile
  client.Pump(server);
  EXPECT_EQ(client.replies[later].body, "inline /fast/2");
  // Completed takes the exchange over; the answer goes out with the Pump that follows.
  for (auto& d : done) server.Completed(std::move(d), client.now);
  client.Pump(server);
  ASSERT_TRUE(client.replies[slow].closed);
  EXPECT_EQ(client.replies[slow].error_code, NGHTTP2_NO_ERROR);
  EXPECT_EQ(client.replies[slow].headers[":status"], "200");
  EXPECT_EQ(client.replies[slow].body, "deferred /slow");
  // An exception in the deferred work ends the stream as one thrown directly in a handler does.
  EXPECT_EQ(client.replies[thrown].error_code, NGHTTP2_INTERNAL_ERROR);
  EXPECT_TRUE(server.Idle());
}

TEST(H2SessionTest, AnswersOfStreamsResetMeanwhileAreDropped) {
  ServerSettings settings = Settings(Deferring());
  settings.read_timeout = std::chrono::seconds(10);
  settings.write_timeout = std::chrono::seconds(20);
  settings.idle_timeout = std::chrono::seconds(30);
  H2Session server(settings, "", SessionClock::now(), HandOver());
  Client client;
  int32_t by_peer = client.Submit("GET", "/slow/a");
  int32_t overdue = client.Submit("GET", "/slow/b");
  client.Pump(server);
  std::vector<DeferredExchangePtr> done = RunDeferred(server);
  ASSERT_EQ(done.size(), 2u);

  EXPECT_FALSE(done[0]->request.Cancelled());
  // Only queued here; the reset reaches the server with the next Pump, so the deadline below is
  // read while both streams are still open.
  nghttp2_submit_rst_stream(client.session(), NGHTTP2_FLAG_NONE, by_peer, NGHTTP2_CANCEL);
  // The response is due by the write timeout, whatever the handler still does.
  EXPECT_EQ(server.Deadline().kind, SessionDeadline::Kind::kWrite);
  // One second past the write timeout. Pump delivers the reset but expires nothing, so at first
  // only the stream the peer gave up on is cancelled.
  client.now = client.now + std::chrono::seconds(21);
  client.Pump(server);
  EXPECT_TRUE(done[0]->request.Cancelled()) << "reset by the peer";
  EXPECT_FALSE(done[1]->request.Cancelled());
  server.Expire(client.now);
  client.Pump(server);
  EXPECT_TRUE(done[1]->request.Cancelled()) << "overdue";
  // No part of a response was out, so the client can still be told with a 503; a response stuck
  // halfway, as in the deadline table, can only be reset.
  EXPECT_EQ(client.replies[overdue].headers[":status"], "503");
  EXPECT_EQ(client.replies[overdue].body, "503 the handler did not answer in time");
  // Both exchanges go back even though their streams are finished, and the late answers must
  // neither reach the client nor disturb the connection.
  for (auto& d : done) server.Completed(std::move(d), client.now);
  client.Pump(server);
  EXPECT_EQ(client.replies[by_peer].body, "");
  EXPECT_TRUE(server.Idle());

  // A new request on the same connection shows that the dropped answers left it in working order.
  int32_t next = client.Submit("GET", "/fast");
  client.Pump(server);
  EXPECT_EQ(client.replies[next].body, "inline /fast");
}

}  // namespace
}  // namespace tandor::http
