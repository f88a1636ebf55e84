/*
 * Drives Http1Session without a socket: bytes are copied into its read space, answers are taken
 * from its output buffers, and the current time is an argument. Exchange does this for most tests,
 * while small handlers record what was served or defer it. A deferred request goes through
 * TakeDeferred, a run on another thread and Completed, after which the session can answer and go
 * on to the next request. Sessions see later changes to the ServerSettings they were built from,
 * so the settings and the objects their handlers use must outlive them.
 */
#include "http/engine/http1_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandor::http {
namespace {

// A host that keeps the work handlers defer for the connection, as the server's does.
SessionHost HandOver() {
  // With kHandOver the session leaves deferred work to be collected through TakeDeferred. A
  // session built without a host runs it inside the handler's call instead, as the last block of
  // DeferredWorkEndsLikeTheHandler shows.
  SessionHost host;
  host.deferral = Deferral::kHandOver;
  return host;
}

using std::chrono::seconds;
using State = Http1Session::State;
using Kind = SessionDeadline::Kind;

// Every time given to a session here is this point plus whole seconds, so deadlines can be
// compared exactly and no test waits for a real clock.
const SessionClock::time_point kStart{seconds(1000)};

// Answers 200 with the path and the body it got; remembers every path served.
struct Recorder {
  // Kept in serving order. Tests compare the whole list, so a request that was served when it
  // should not have been shows up as an extra entry.
  std::vector<std::string> paths;
  // The lambda holds `this`, so a Recorder has to stay where it was built for as long as a session
  // may call the handler.
  HandlerPtr handler = MakeHandler([this](ResponseWriter& w, Request& r) {
    paths.push_back(r.path);
    // Echoing the body in a field lets a test check the decoded content with a plain search of the
    // wire. This suits only bodies that are valid field values: one with a line break would make
    // the response unsendable.
    w.Header().Set("X-Body", r.body);
    w.Write("ok");
  });
};

// The layers above's error format, as the engines are handed it.
void TestErrors(ResponseWriter& w, int status, std::string_view message) {
  // The body repeats the status before the message, so a test can recognise a complete error
  // answer by how the wire ends, as the 503 case does.
  w.Header().Set("Content-Type", "application/x-error");
  w.WriteHeader(status);
  w.Write(std::to_string(status) + " " + std::string(message));
}

// The three timeouts differ, so a deadline's distance from its starting point tells which one
// produced it: 10 s is read, 20 s write, 30 s idle.
ServerSettings Settings(HandlerPtr handler) {
  ServerSettings s;
  s.handler = std::move(handler);
  s.max_header_bytes = 4096;  // a head may take 8192 bytes
  s.read_timeout = seconds(10);
  s.write_timeout = seconds(20);
  s.idle_timeout = seconds(30);
  s.write_error = TestErrors;
  return s;
}

// Feeds `bytes` in reads of at most `piece` bytes at time `now`, writing out whatever the
// session answers between reads; returns the bytes written.
std::string Exchange(Http1Session& session, std::string_view bytes, SessionClock::time_point now,
                     size_t piece = 1 << 20) {
  // Holds only what this call wrote. An answer drained by an earlier Exchange on the same session
  // does not appear again.
  std::string wire;
  auto flush = [&] {
    // An empty first buffer means that nothing is left to send. Output is asked again after each
    // Written because reporting one answer as sent may bring up another.
    for (auto out = session.Output(); out[0].size() > 0; out = session.Output()) {
      for (const auto& b : out) wire.append(static_cast<const char*>(b.data()), b.size());
      session.Written(now);
    }
  };
  // Stops early once the session wants no more input, so the rest of `bytes` is dropped when it
  // closes or waits for deferred work. With empty `bytes` the loop is not entered and nothing is
  // flushed: output caused by other calls, such as Completed, has to be drained by the caller.
  while (!bytes.empty() && session.WantsRead()) {
    auto space = session.ReadSpace();
    // The session's own space bounds a read too, so a large `piece` means as much as fits, not
    // necessarily everything at once. The space must not be empty while WantsRead holds, or the
    // loop would make no progress.
    size_t n = std::min({bytes.size(), space.size(), piece});
    std::memcpy(space.data(), bytes.data(), n);
    bytes.remove_prefix(n);
    session.Received(n, now);
    flush();
  }
  return wire;
}

// Collects the three digits after each "HTTP/1.1 ", which is nine characters long: "HTTP/1.1 200
// OK" gives "200". It searches the whole wire, bodies included, so it fits only handlers that do
// not write that text themselves. An interim 100 would be listed as well.
std::vector<std::string> StatusLines(const std::string& wire) {
  std::vector<std::string> lines;
  for (size_t at = wire.find("HTTP/1.1 "); at != std::string::npos;
       at = wire.find("HTTP/1.1 ", at + 1)) {
    lines.push_back(wire.substr(at + 9, 3));
  }
  return lines;
}

// Follows each request of the framing table directly. If the session misjudges where a body ends,
// this is either swallowed or served when it should not be, and the recorded paths reveal both.
constexpr char kNext[] = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

// RFC 9112 6.1, 6.3, 7.1 and 3.2: each request is answered with `status`; when the framing
// cannot be trusted the connection closes and the bytes after it are never served.
TEST(Http1Session, FramingTable) {
  // `closes` is separate from `status` because a request can be served and still end the
  // connection, as chunked on HTTP/1.0 does in spite of its keep-alive. `body` is what the handler
  // should see after decoding; left empty, it is not checked.
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    bool closes;
    std::string body = "";
  };
  // Chunk sizes are hexadecimal: "A" announces the ten bytes 0123456789, and the chunks of 3 and 2
  // bytes join to "hello". The overflow case sends 1 followed by sixteen zeros, which is 2^64, one
  // more than 64 bits can hold.
  const std::string chunked_head =
      "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const Case& c : {
           Case{"content length", "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}",
                "200", false, "{}"},
           Case{"identity with length",
                "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: "
                "2\r\n\r\n{}",
                "400", true},
           Case{"xchunked", "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
                "400", true},
           Case{"chunked not last",
                "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n", "400",
                true},
           Case{"gzip", "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "400",
                true},
           Case{"quoted", "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \"chunked\"\r\n\r\n",
                "400", true},
           Case{"empty coding", "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\r\n", "400",
                true},
           Case{"unsupported before chunked",
                "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
                "501", true},
           Case{"chunked twice",
                "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
                "chunked\r\n\r\n0\r\n\r\n",
                "400", true},
           Case{
               "chunked, chunked in one line",
               "GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
               "400", true},
           Case{"chunked with length",
                "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
                "3\r\n\r\n0\r\n\r\n",
                "400", true},
           Case{"chunked on HTTP/1.0 closes after",
                "GET /a HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
                "chunked\r\n\r\n0\r\n\r\n",
                "200", true},
           Case{"chunks, extensions and trailer",
                chunked_head + "3;a=b;c=\"d\"\r\nhel\r\n2 ; x\r\nlo\r\n0\r\nT: v\r\nU:\r\n\r\n",
                "200", false, "hello"},
           Case{"upper-case size", chunked_head + "A\r\n0123456789\r\n0\r\n\r\n", "200", false,
                "0123456789"},
           Case{"chunk line too long", chunked_head + "1;" + std::string(5000, 'e') + "\r\nx\r\n",
                "400", true},
           Case{"chunk size overflows", chunked_head + "10000000000000000\r\nx\r\n", "400", true},
           Case{"no size", chunked_head + ";x\r\n", "400", true},
           Case{"data without its CRLF", chunked_head + "1\r\nxy\r\n0\r\n\r\n", "400", true},
           Case{"bare LF after size", chunked_head + "1\nx\r\n0\r\n\r\n", "400", true},
           Case{"control in an extension", chunked_head + "1;a\x01\r\nx\r\n0\r\n\r\n", "400", true},
           Case{"malformed trailer", chunked_head + "0\r\nno colon\r\n\r\n", "400", true},
           Case{"length overflows",
                "PUT /a HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", "400",
                true},
           Case{"no Host on 1.1", "GET /a HTTP/1.1\r\n\r\n", "400", true},
           Case{"two Hosts", "GET /a HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", "400", true},
           Case{"Host with a blank", "GET /a HTTP/1.1\r\nHost: a b\r\n\r\n", "400", true},
           Case{"Host with a slash", "GET /a HTTP/1.1\r\nHost: x/y\r\n\r\n", "400", true},
           Case{"Host list", "GET /a HTTP/1.1\r\nHost: x, y\r\n\r\n", "400", true},
           Case{"Host with user info", "GET /a HTTP/1.1\r\nHost: x@y\r\n\r\n", "400", true},
           Case{"Host with a bad port", "GET /a HTTP/1.1\r\nHost: x:abc\r\n\r\n", "400", true},
           Case{"Host with a bad literal", "GET /a HTTP/1.1\r\nHost: [::1\r\n\r\n", "400", true},
           Case{"Host with port", "GET /a HTTP/1.1\r\nHost: x.example:8080\r\n\r\n", "200", false},
           Case{"Host IPv6", "GET /a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "200", false},
           Case{"Host escaped", "GET /a HTTP/1.1\r\nHost: a%41b\r\n\r\n", "200", false},
           Case{"Host empty", "GET /a HTTP/1.1\r\nHost:\r\n\r\n", "200", false},
           Case{"version 2.0", "GET /a HTTP/2.0\r\nHost: x\r\n\r\n", "400", true},
       }) {
    // Each case runs in large reads and again one byte at a time, which splits every token and
    // every CRLF. The outcome must not depend on where a read happens to end.
    for (size_t piece : {size_t{1} << 20, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", byte by byte" : ""));
      Recorder recorder;
      ServerSettings settings = Settings(recorder.handler);
      Http1Session session(settings, "peer", kStart);
      std::string wire = Exchange(session, c.request + kNext, kStart, piece);
      std::vector<std::string> statuses = StatusLines(wire);
      // Has to be an ASSERT, since the next line indexes the first status.
      ASSERT_FALSE(statuses.empty()) << wire;
      EXPECT_EQ(statuses[0], c.status) << wire;
      EXPECT_EQ(session.state() == State::kClosing, c.closes);
      // A 200 means the handler saw /a, while a refusal must come before the handler is called.
      // The second path is expected only if the connection stays open. For the 1.0 chunked case
      // the list is therefore just /a; for a plain Content-Length request it is /a, /smuggled.
      std::vector<std::string> expected_paths;
      if (std::string(c.status) == "200") expected_paths.push_back("/a");
      if (!c.closes) expected_paths.push_back("/smuggled");
      EXPECT_EQ(recorder.paths, expected_paths);
      if (!c.body.empty()) {
        EXPECT_NE(wire.find("X-Body: " + c.body + "\r\n"), std::string::npos);
      }
    }
  }
}

// The head is counted exactly, whatever the reads: request line and fields up to the limit are
// read, one byte more gets 431; the trailer section counts against the same limit.
TEST(Http1Session, HeaderLimitIsExact) {
  Recorder recorder;
  ServerSettings settings = Settings(recorder.handler);
  // Set before HeaderAllowance is called, as the limit tested below is derived from it.
  settings.max_header_bytes = 1000;
  const uint64_t kLimit = settings.HeaderAllowance();
  // Builds a head of exactly `size` bytes, final blank line included. The fixed start takes 33
  // bytes and the ending 4, so a size of 100 gets 63 bytes of padding. A size under 37 would wrap
  // the unsigned subtraction.
  auto head_of = [](size_t size) {
    std::string head = "GET /a HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    head += std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
    return head;
  };
  for (size_t piece : {size_t{1}, size_t{7}, size_t{700}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    Http1Session fits(settings, "peer", kStart);
    // The second 200 shows that the count belongs to one request: bytes of the next one that
    // arrive in the same read are not charged to a head that already fills the limit.
    EXPECT_EQ(StatusLines(Exchange(fits, head_of(kLimit) + kNext, kStart, piece)),
              (std::vector<std::string>{"200", "200"}));
    Http1Session over(settings, "peer", kStart);
    // A single status means that the request after the refused head was not answered.
    EXPECT_EQ(StatusLines(Exchange(over, head_of(kLimit + 1) + kNext, kStart, piece)),
              std::vector<std::string>{"431"});
    EXPECT_EQ(over.state(), State::kClosing);
  }
  // This head is 56 bytes, so the trailer section may take kLimit - 56. "T: ", its CRLF and the
  // final blank line use 7 of those, leaving kLimit - 63 for the value. The "0" chunk line is in
  // neither count.
  std::string head = "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The trailer section, up to its final blank line, takes exactly what the head left.
  std::string trailer = "T: " + std::string(kLimit - head.size() - 3 - 2 - 2, 't') + "\r\n";
  Http1Session fits(settings, "peer", kStart);
  EXPECT_EQ(StatusLines(Exchange(fits, head + "0\r\n" + trailer + "\r\n", kStart)),
            std::vector<std::string>{"200"});
  // The leading X makes the field name "XT", one byte longer but still well formed, so only the
  // size can cause the refusal. The 431 being the sole status shows that the handler's answer was
  // not sent first.
  Http1Session over(settings, "peer", kStart);
  EXPECT_EQ(StatusLines(Exchange(over, head + "0\r\nX" + trailer + "\r\n", kStart)),
            std::vector<std::string>{"431"});
}

// A limit near the top of 64 bits neither wraps nor refuses ordinary heads.
TEST(Http1Session, HugeLimitsSaturate) {
  Recorder recorder;
  ServerSettings settings = Settings(recorder.handler);
  // The first value is 2^32, which becomes 0 if cut to 32 bits; the second is the largest int64_t,
  // where adding anything overflows. The 6000-byte field would expose a limit that had collapsed
  // to a small number.
  for (int64_t limit : {int64_t{4294967296}, int64_t{9223372036854775807}}) {
    settings.max_header_bytes = limit;
    Http1Session session(settings, "peer", kStart);
    std::string head = "GET /a HTTP/1.1\r\nHost: x\r\nX: " + std::string(6000, 'v') + "\r\n\r\n";
    EXPECT_EQ(StatusLines(Exchange(session, head, kStart)), std::vector<std::string>{"200"});
  }
}

// Which timeout applies in each state, and from when.
TEST(Http1Session, DeadlineTable) {
  Recorder recorder;
  ServerSettings settings = Settings(recorder.handler);
  const auto t = [](int s) { return kStart + seconds(s); };
  Http1Session session(settings, "peer", kStart);
  // `at` is compared only when a deadline exists, because with kNone it carries no meaning.
  auto expect = [&](Kind kind, SessionClock::time_point at) {
    SessionDeadline d = session.Deadline();
    EXPECT_EQ(d.kind, kind);
    if (kind != Kind::kNone) {
      EXPECT_EQ(d.at, at);
    }
  };
  // The first request's read time counts from the connection's start, across its pieces.
  expect(Kind::kRead, t(10));
  // Progress does not extend the read time: bytes at 3 s leave the deadline at 10 s, so a client
  // cannot hold the connection by trickling its head.
  Exchange(session, "GET /a HTTP/1.1\r\n", t(3));
  expect(Kind::kRead, t(10));
  // A body: read from the first byte, write from the end of the head, whichever comes first.
  Exchange(session, "Host: x\r\nContent-Length: 4\r\n\r\nab", t(4));
  // Both limits run now: read until 10 s, and write until 24 s, which is the head's end at 4 s
  // plus 20 s. The earlier one is reported.
  expect(Kind::kRead, t(10));
  // The session computes its deadline from the live settings at each call, so switching the read
  // timeout off uncovers the write deadline behind it. It is restored before more bytes are sent.
  settings.read_timeout = seconds(0);
  expect(Kind::kWrite, t(24));
  settings.read_timeout = seconds(10);
  // Answered and written: idle until the next request.
  Exchange(session, "cd", t(5));
  // The answer went out at 5 s, so the idle time ends at 35 s. With the idle timeout off, the 10 s
  // read timeout counts from the same moment and gives 15 s, still reported as kIdle.
  expect(Kind::kIdle, t(35));
  settings.idle_timeout = seconds(0);
  expect(Kind::kIdle, t(15));  // the read timeout serves instead
  settings.idle_timeout = seconds(30);
  // A complete request followed by part of the next: the read time of the partial one runs
  // from when it is taken up.
  Exchange(session, "GET /b HTTP/1.1\r\nHost: x\r\n\r\nGET /c HT", t(40));
  // These bytes came at 40 s, after the idle deadline of 35 s, and were still served: a passed
  // deadline has no effect until Expire is called. The read time for /c therefore ends at 50 s.
  EXPECT_EQ(session.state(), State::kHeader);
  expect(Kind::kRead, t(50));
  // Expire with a time before the deadline changes nothing, so a timer that fires early does no
  // harm. The deadline itself already counts as expired.
  session.Expire(t(49));
  EXPECT_EQ(session.state(), State::kHeader);
  session.Expire(t(50));
  EXPECT_EQ(session.state(), State::kClosed);
  EXPECT_EQ(recorder.paths, (std::vector<std::string>{"/a", "/b"}));

  // Without timeouts nothing is due.
  ServerSettings none = Settings(recorder.handler);
  none.read_timeout = none.write_timeout = none.idle_timeout = seconds(0);
  Http1Session unbounded(none, "peer", kStart);
  EXPECT_EQ(unbounded.Deadline().kind, Kind::kNone);
  Exchange(unbounded, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", t(1));
  EXPECT_EQ(unbounded.Deadline().kind, Kind::kNone);
}

TEST(Http1Session, ExpectContinueComesBeforeTheBody) {
  Recorder recorder;
  ServerSettings settings = Settings(recorder.handler);
  Http1Session session(settings, "peer", kStart);
  std::string wire = Exchange(
      session, "PUT /a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
      kStart);
  // Comparing the whole wire shows that no final answer accompanies the interim one. The session
  // then stays in kBody until both announced bytes arrive.
  EXPECT_EQ(wire, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(session.state(), State::kBody);
  EXPECT_EQ(StatusLines(Exchange(session, "{}", kStart)), std::vector<std::string>{"200"});
}

TEST(Http1Session, ShutdownClosesAfterTheCurrentResponse) {
  Recorder recorder;
  ServerSettings settings = Settings(recorder.handler);
  Http1Session idle(settings, "peer", kStart);
  // With no request begun there is nothing to answer, so the session skips kClosing and is closed
  // at once.
  idle.Shutdown();
  EXPECT_EQ(idle.state(), State::kClosed);

  Http1Session busy(settings, "peer", kStart);
  // The blank line is held back, so the shutdown meets a request in progress. That request is
  // still read to its end and answered, with Connection: close telling the client not to send
  // another.
  Exchange(busy, "GET /a HTTP/1.1\r\nHost: x\r\n", kStart);
  busy.Shutdown();
  std::string wire = Exchange(busy, "\r\n", kStart);
  EXPECT_NE(wire.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(busy.state(), State::kClosing);
}

TEST(Http1Session, AnUnsendableResponseGetsTheFixed500) {
  // The CRLF inside the value would start a second field on the wire. The handler returns
  // normally, so the session itself has to detect this and replace the whole response before any
  // byte of it is sent.
  ServerSettings settings = Settings(
      MakeHandler([](ResponseWriter& w, Request&) { w.Header().Set("X", "a\r\nInjected: 1"); }));
  Http1Session session(settings, "peer", kStart);
  std::string wire = Exchange(session, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", kStart);
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << wire;
  EXPECT_EQ(wire.find("Injected"), std::string::npos);
  EXPECT_EQ(session.state(), State::kClosing);
}

// Defers "/slow…" to blocking work that answers with its path (and throws for "/slow/throw");
// answers every other path at once.
struct Deferring {
  // Keeps no state of its own: the path comes from the request that Run is given, so each deferred
  // request can have a fresh, identical Work.
  struct Work final : BlockingWork {
    void Run(ResponseWriter& w, Request& r) override {
      if (r.path == "/slow/throw") throw std::runtime_error("store failed");
      w.Write("deferred " + r.path);
    }
  };
  HandlerPtr handler = MakeHandler([](ResponseWriter& w, Request& r) {
    if (!r.path.starts_with("/slow")) return w.Write("inline " + r.path);
    w.Defer(std::make_unique<Work>(), r);
  });
};

// The deferred work runs on a thread of its own, as on the pool, and finishes back here.
DeferredExchangePtr RunElsewhere(DeferredExchangePtr deferred) {
  // Joining at once means that only one thread touches the exchange at a time, and what Run wrote
  // is visible to Finish. An exception leaving a thread's function would end the process, so the
  // throwing case relies on DeferredExchange::Run keeping it in.
  std::thread([&] { deferred->Run(); }).join();
  deferred->Finish();
  return deferred;
}

TEST(Http1Session, PipelinedRequestsWaitWhileDeferredWorkRuns) {
  Deferring deferring;
  ServerSettings settings = Settings(deferring.handler);
  Http1Session session(settings, "peer", kStart, HandOver());
  std::string wire = Exchange(
      session, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\n\r\n",
      kStart);
  // Both requests arrived in one read. Answering /fast now would put it ahead of /slow, and
  // HTTP/1.1 responses must follow the order of the requests, so nothing is written yet.
  EXPECT_EQ(wire, "");
  EXPECT_EQ(session.state(), State::kHandling);
  // Most work comes back at once: the read that notices a client leaving waits for WatchClient.
  EXPECT_FALSE(session.WantsRead());
  session.WatchClient();
  EXPECT_TRUE(session.WantsRead()) << "a read stays pending, to see the client leave";
  EXPECT_FALSE(session.Idle());
  // The response is due by the write timeout, however long the handler takes.
  EXPECT_EQ(session.Deadline().kind, Kind::kWrite);
  EXPECT_EQ(session.Deadline().at, kStart + seconds(20));

  // The exchange is handed over once; a second call gives null, so the same work cannot be started
  // twice.
  DeferredExchangePtr deferred = session.TakeDeferred();
  ASSERT_NE(deferred, nullptr);
  EXPECT_EQ(session.TakeDeferred(), nullptr);
  EXPECT_FALSE(deferred->request.Cancelled());
  session.Completed(RunElsewhere(std::move(deferred)), kStart);
  wire = Exchange(session, "", kStart);
  // Exchange was given no bytes and so drained nothing; the answers are collected here. Asking
  // again after each Written gathers both, whether the session offers them together or one after
  // the other.
  for (auto out = session.Output(); out[0].size() > 0; out = session.Output()) {
    for (const auto& b : out) wire.append(static_cast<const char*>(b.data()), b.size());
    session.Written(kStart);
  }
  size_t slow = wire.find("deferred /slow");
  size_t fast = wire.find("inline /fast");
  ASSERT_NE(slow, std::string::npos) << wire;
  EXPECT_LT(slow, fast) << "answered in the order they came";
  EXPECT_EQ(session.state(), State::kAwaitingRequest);
}

TEST(Http1Session, DeferredWorkEndsLikeTheHandler) {
  Deferring deferring;
  ServerSettings settings = Settings(deferring.handler);
  // Returns a session whose request is already handed over: the empty output confirms that the
  // handler's call answered nothing.
  auto start = [&](std::string_view request) {
    auto session = std::make_unique<Http1Session>(settings, "peer", kStart, HandOver());
    EXPECT_EQ(Exchange(*session, request, kStart), "");
    return session;
  };
  const std::string slow = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
  {
    SCOPED_TRACE("a shutdown meanwhile closes after the response");
    auto session = start(slow);
    session->Shutdown();
    EXPECT_EQ(session->state(), State::kHandling);
    session->Completed(RunElsewhere(session->TakeDeferred()), kStart);
    // Only the first buffer is needed, as it holds the response head. The state is already
    // kClosing although nothing has been reported as written.
    std::string head(static_cast<const char*>(session->Output()[0].data()),
                     session->Output()[0].size());
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(session->state(), State::kClosing);
  }
  {
    SCOPED_TRACE("past the write timeout the client gets 503 and the late answer is dropped");
    auto session = start(slow);
    DeferredExchangePtr deferred = session->TakeDeferred();
    // Expiry answers the client at once and cancels the request, but the work still holds its
    // exchange and may be running. That exchange must still be accepted by Completed later,
    // without disturbing the 503.
    session->Expire(kStart + seconds(20));
    EXPECT_TRUE(deferred->request.Cancelled());
    EXPECT_EQ(session->state(), State::kClosing);
    session->Completed(RunElsewhere(std::move(deferred)), kStart);
    std::string wire;
    // Written is not called, so the 503 still counts as unsent and its deadline can be checked
    // below: expiry at 20 s plus the 20 s write timeout gives 40 s. The late Completed does not
    // move it.
    for (const auto& b : session->Output())
      wire.append(static_cast<const char*>(b.data()), b.size());
    EXPECT_TRUE(wire.starts_with("HTTP/1.1 503 ")) << wire;
    EXPECT_NE(wire.find("Connection: close\r\n"), std::string::npos) << wire;
    EXPECT_TRUE(wire.ends_with("503 the handler did not answer in time")) << wire;
    EXPECT_EQ(wire.find("deferred /slow"), std::string::npos) << "the late answer is dropped";
    // The 503 has a write time of its own.
    EXPECT_EQ(session->Deadline().at, kStart + seconds(40));
  }
  {
    SCOPED_TRACE("a connection gone cancels its request, and so does the server's deadline");
    auto server = std::make_shared<Cancellation>();
    SessionHost host = HandOver();
    host.cancellation = server;
    // Abandoning is tried first because both sessions share `server`. It cancels only its own
    // request, so the second session still starts uncancelled, and cancelling `server` comes last.
    for (bool connection_gone : {true, false}) {
      Http1Session session(settings, "peer", kStart, host);
      Exchange(session, slow, kStart);
      DeferredExchangePtr deferred = session.TakeDeferred();
      ASSERT_NE(deferred, nullptr);
      EXPECT_FALSE(deferred->request.Cancelled());
      if (connection_gone) {
        session.Abandon();
      } else {
        server->Cancel();
      }
      EXPECT_TRUE(deferred->request.Cancelled());
      EXPECT_TRUE(deferred->request.cancellation->WaitFor(seconds(0)));
    }
  }
  {
    SCOPED_TRACE("work that throws closes the connection unanswered");
    auto session = start("GET /slow/throw HTTP/1.1\r\nHost: x\r\n\r\n");
    session->Completed(RunElsewhere(session->TakeDeferred()), kStart);
    // With no answer to send, the session goes straight to kClosed, unlike the timeout above,
    // which passes through kClosing to deliver its 503.
    EXPECT_EQ(session->state(), State::kClosed);
  }
  {
    SCOPED_TRACE("without a pool the work runs inside the handler's call");
    // No host is passed, so the response is complete when the handler returns. Exchange collects
    // it in the same call and nothing is left for TakeDeferred.
    Http1Session session(settings, "peer", kStart);
    std::string wire = Exchange(session, slow, kStart);
    EXPECT_NE(wire.find("deferred /slow"), std::string::npos) << wire;
    EXPECT_EQ(session.TakeDeferred(), nullptr);
  }
}

}  // namespace
}  // namespace tandor::http
