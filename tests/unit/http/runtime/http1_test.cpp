/*
 * Drives a running server over real sockets with raw HTTP/1 text and checks the answers, the
 * connection's fate and the timeouts. Each test builds an IoRuntime, starts a RunningServer with
 * adjusted Settings on a listener of that runtime, and talks to it through a Client. The runtime
 * is declared first so that it outlives the listeners and servers built on it. Read takes one
 * response and leaves the connection usable, while ReadToEnd also shows that the server closed it.
 * The timing tests leave wide margins for slow machines.
 */
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"
#include "http/runtime/server_instance.h"
#include "test_client.h"

namespace tandor::http {
namespace {

using std::chrono::milliseconds;
using testing::Client;
using testing::Response;
using testing::RunningServer;

// Each call returns a fresh object, so a test can change limits and timeouts without affecting
// another.
ServerSettings Settings(HandlerPtr handler = testing::EchoHandler()) {
  ServerSettings s;
  s.handler = std::move(handler);
  return s;
}

// The escaped slash and the query show whether the handler gets the target undecoded and the path
// without its query.
const char kGet[] = "GET /a/b%2Fc?x=1 HTTP/1.1\r\nHost: t\r\n\r\n";

TEST(Http1, RoundTripOnTcpAndUnix) {
  IoRuntime runtime(testing::kTestLoops);
  // The process id keeps parallel test processes off each other's socket; the unlink clears a file
  // left under the same name, which would make the bind fail.
  const std::string path = "/tmp/tandor_http_" + std::to_string(getpid()) + "_rt.sock";
  unlink(path.c_str());
  struct Case {
    ListenerPtr listener;
    std::string remote_pattern;
  };
  // A TCP client has an ephemeral port, so its address can only be matched by a pattern; a Unix
  // client is reported as "@".
  for (const Case& c : {Case{testing::LoopbackListener(runtime), "127\\.0\\.0\\.1:[0-9]+"},
                        Case{*ListenUnix(runtime, path), "@"}}) {
    ASSERT_TRUE(c.listener);
    SCOPED_TRACE(c.listener->Address());
    RunningServer server(runtime, Settings(), c.listener);
    Client client(server.address());
    ASSERT_TRUE(client.Send(kGet));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->Header("Content-Length"), "5");
    EXPECT_EQ(r->Header("X-Method"), "GET");
    EXPECT_EQ(r->Header("X-Target"), "/a/b%2Fc?x=1");
    EXPECT_EQ(r->Header("X-Path"), "/a/b%2Fc");
    EXPECT_EQ(r->Header("X-Version"), "11");
    // The request declares no length, which the handler sees as -1, distinct from a declared
    // length of 0.
    EXPECT_EQ(r->Header("X-Content-Length"), "-1");
    EXPECT_TRUE(std::regex_match(r->Header("X-Remote"), std::regex(c.remote_pattern)))
        << r->Header("X-Remote");
    EXPECT_TRUE(std::regex_match(
        r->Header("Date"),
        std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] [A-Z][a-z]{2} 20[0-9]{2} "
                   "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
        << r->Header("Date");
    // HTTP/1.1 connections persist by default, so the server does not announce it.
    EXPECT_EQ(r->Header("Connection"), "");
  }
}

// Reuse depends on the version, the client's Connection header and the server's setting. The
// answer names only what departs from the version's default: "close" for 1.1, "keep-alive" for
// 1.0. The exception is a plain 1.0 request, which is told "close" although that is its default.
TEST(Http1, KeepAliveRules) {
  IoRuntime runtime(testing::kTestLoops);
  struct Case {
    std::string name;
    std::string request;
    bool keep_alive_setting;
    std::string connection_header;
    bool closes;
  };
  for (const Case& c : {
           Case{"1.1 default", "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true, "", false},
           Case{"1.1 close", "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", true,
                "close", true},
           Case{"1.0 default", "GET / HTTP/1.0\r\n\r\n", true, "close", true},
           Case{"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true,
                "keep-alive", false},
           Case{"reuse off", "GET / HTTP/1.1\r\nHost: t\r\n\r\n", false, "close", true},
       }) {
    SCOPED_TRACE(c.name);
    ServerSettings s = Settings();
    s.keep_alive = c.keep_alive_setting;
    RunningServer server(runtime, s, testing::LoopbackListener(runtime));
    Client client(server.address());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("Connection"), c.connection_header);
    if (c.closes) {
      EXPECT_TRUE(client.ClosedWithin(milliseconds(3000)));
    } else {
      // A second answer on the same connection proves that it was really kept, whatever the header
      // said.
      ASSERT_TRUE(client.Send(c.request));
      auto again = client.Read();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status_line, "HTTP/1.1 200 OK");
    }
  }
}

TEST(Http1, PipelinedRequestsAreAnsweredInOrder) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(), testing::LoopbackListener(runtime));
  Client client(server.address());
  std::string batch;
  for (int i = 0; i < 5; ++i) {
    // The declared length of 3 fits bodies such as "b0!" only while i has one digit; from 10 on,
    // the extra byte would be parsed as the start of the next request.
    batch += "POST /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nb" +
             std::to_string(i) + "!";
  }
  ASSERT_TRUE(client.Send(batch));
  for (int i = 0; i < 5; ++i) {
    auto r = client.Read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->Header("X-Path"), "/" + std::to_string(i));
    EXPECT_EQ(r->body, "b" + std::to_string(i) + "!");
  }
}

// A connection that waits long for a request gives its buffer's memory back; the requests that
// follow, small or larger than the buffer, and the bytes of one split across the wait, arrive
// intact.
TEST(Http1, LongIdleConnectionsServeTheirNextRequestsIntact) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(), testing::LoopbackListener(runtime));
  Client client(server.address());
  const std::string big(6000, 'b');
  const std::string requests[] = {
      "POST /first HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nfirst",
      "POST /big HTTP/1.1\r\nHost: t\r\nContent-Length: 6000\r\n\r\n" + big,
      "POST /after-big HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nxyz",
  };
  const std::string bodies[] = {"first", big, "xyz"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The first pause leaves the connection idle between requests. The second falls inside the
    // request line, after "POST /firs" in the first round, so those ten bytes have to survive the
    // wait.
    std::this_thread::sleep_for(milliseconds(250));
    ASSERT_TRUE(client.Send(requests[i].substr(0, 10)));
    std::this_thread::sleep_for(milliseconds(250));
    ASSERT_TRUE(client.Send(requests[i].substr(10)));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    EXPECT_TRUE(r->body == bodies[i]) << r->body.substr(0, 40);
  }
}

TEST(Http1, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(), testing::LoopbackListener(runtime));
  Client client(server.address());
  ASSERT_TRUE(client.Send(
      "PUT /x HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  // An interim answer has no body, so only its head is read. The client sends the body after this,
  // so a server that waited for the body first would leave both sides waiting.
  auto interim = client.Read(/*head=*/true);
  ASSERT_TRUE(interim) << "no interim answer before the body";
  EXPECT_EQ(interim->status_line, "HTTP/1.1 100 Continue");
  ASSERT_TRUE(client.Send("data"));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->body, "data");
  EXPECT_EQ(r->Header("X-Content-Length"), "4");
}

TEST(Http1, HeadGetsTheLengthWithoutABody) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(), testing::LoopbackListener(runtime));
  Client client(server.address());
  ASSERT_TRUE(client.Send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Content-Length says 5 but no bytes follow; without the flag the client would take the next
  // response's first bytes for this body.
  auto head = client.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), "5");
  // Any body bytes sent for HEAD would show up in front of the next response.
  ASSERT_TRUE(client.Send(kGet));
  auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(next->body, "hello");
}

TEST(Http1, BodiesArriveWhole) {
  IoRuntime runtime(testing::kTestLoops);
  ServerSettings settings = Settings();
  settings.max_body_bytes = 8 << 20;  // a body larger than any read
  RunningServer server(runtime, settings, testing::LoopbackListener(runtime));
  std::string big(5 * 1024 * 1024, '\0');
  // The 26-letter cycle does not divide any power of two, so losing a block of such a size, or
  // swapping it with its neighbour, changes the text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    std::string request;
    std::string body;
    std::string declared;
  };
  for (const Case& c : {
           Case{"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) +
                    "\r\n\r\n" + big,
                big, std::to_string(big.size())},
           Case{"POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                "abcde", "-1"},
       }) {
    Client client(server.address());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("X-Content-Length"), c.declared);
    EXPECT_EQ(r->body.size(), c.body.size());
    // Compared as a bool so that a failure does not print megabytes of text.
    EXPECT_TRUE(r->body == c.body);
  }
}

// A limit of 0 selects a default, which takes 1,040,000 bytes of header value and refuses
// 2,000,000. A set limit is not exact: with 1000, a value of 3,000 bytes still passes and one of
// 6,000 does not.
TEST(Http1, HeaderLimit) {
  IoRuntime runtime(testing::kTestLoops);
  // The refusal has no Content-Length: its body ends where the connection closes, so the whole
  // output can be compared byte for byte.
  const std::string k431 =
      "HTTP/1.1 431 Request Header Fields Too Large\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
      "431 Request Header Fields Too Large";
  struct Case {
    int64_t limit;
    size_t header_bytes;
    bool accepted;
  };
  for (const Case& c : {Case{0, 2'000'000, false}, Case{0, 4'000, true}, Case{0, 1'040'000, true},
                        Case{1000, 3'000, true}, Case{1000, 6'000, false}}) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.header_bytes));
    ServerSettings s = Settings();
    s.max_header_bytes = c.limit;
    RunningServer server(runtime, s, testing::LoopbackListener(runtime));
    Client client(server.address());
    std::string request =
        "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(c.header_bytes, 'x') + "\r\n\r\n";
    ASSERT_TRUE(client.Send(request));
    if (c.accepted) {
      auto r = client.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
    } else {
      EXPECT_EQ(client.ReadToEnd(), k431);
    }
  }
}

TEST(Http1, MalformedRequestsGet400AndClose) {
  IoRuntime runtime(testing::kTestLoops);
  const std::string k400 =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n400 Bad Request";
  RunningServer server(runtime, Settings(), testing::LoopbackListener(runtime));
  // In turn: no valid request line, a 1.1 request without Host, two Host fields, and a chunk size
  // that is not hexadecimal. The last one fails in the body, after a valid header.
  for (const char* request : {
           "garbage\r\n\r\n",
           "GET / HTTP/1.1\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
           "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       }) {
    SCOPED_TRACE(request);
    Client client(server.address());
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(client.ReadToEnd(), k400);
  }
  // HTTP/1.0 needs no Host.
  Client client(server.address());
  ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
}

TEST(Http1, ReadTimeoutCutsASlowHeader) {
  IoRuntime runtime(testing::kTestLoops);
  ServerSettings s = Settings();
  s.read_timeout = milliseconds(200);
  RunningServer server(runtime, s, testing::LoopbackListener(runtime));
  Client client(server.address());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHo"));
  auto start = std::chrono::steady_clock::now();
  // The header stops in the middle of a field name, and the connection is closed without any error
  // response.
  EXPECT_EQ(client.ReadToEnd(), "");
  auto waited = std::chrono::steady_clock::now() - start;
  // The bound lies below the 200 ms timeout because the server's timer can start before this clock
  // does.
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, milliseconds(2000));
}

TEST(Http1, IdleTimeoutClosesAKeptAliveConnection) {
  IoRuntime runtime(testing::kTestLoops);
  struct Case {
    std::chrono::nanoseconds idle, read;
  };
  // The read timeout serves when no idle timeout is set.
  for (const Case& c :
       {Case{milliseconds(300), milliseconds(0)}, Case{milliseconds(0), milliseconds(300)}}) {
    // Zero leaves a timeout unset, so in each case just one of the two can close the connection,
    // after about 300 ms.
    ServerSettings s = Settings();
    s.idle_timeout = c.idle;
    s.read_timeout = c.read;
    RunningServer server(runtime, s, testing::LoopbackListener(runtime));
    Client client(server.address());
    ASSERT_TRUE(client.Send(kGet));
    ASSERT_TRUE(client.Read());
    // Still open after 100 ms: the later close comes from the timeout and not from the end of the
    // response.
    EXPECT_FALSE(client.ClosedWithin(milliseconds(100)));
    EXPECT_TRUE(client.ClosedWithin(milliseconds(3000)));
  }
}

TEST(Http1, WriteTimeoutCutsAResponseTheClientDoesNotRead) {
  IoRuntime runtime(testing::kTestLoops);
  const size_t kSize = 64 << 20;  // far more than the socket buffers hold
  ServerSettings s =
      Settings(MakeHandler([&](ResponseWriter& w, Request&) { w.Write(std::string(kSize, 'z')); }));
  s.write_timeout = milliseconds(300);
  RunningServer server(runtime, s, testing::LoopbackListener(runtime));
  Client client(server.address());
  ASSERT_TRUE(client.Send(kGet));
  // The client reads nothing for longer than the 300 ms write timeout, so the server's write
  // stalls once the socket buffers are full.
  std::this_thread::sleep_for(milliseconds(800));
  std::string received = client.ReadToEnd();
  // What was already buffered still arrives, but the 67,108,864-byte body is cut short.
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), kSize);
}

TEST(Http1, AThrowingHandlerClosesOnlyItsConnection) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(MakeHandler([](ResponseWriter& w, Request& r) {
                         if (r.path == "/throw") throw std::runtime_error("boom");
                         w.Write("fine");
                       })),
                       testing::LoopbackListener(runtime));
  // Connected before the throw, so its later answer shows that an existing connection survives
  // another one's failure.
  Client other(server.address());
  Client thrower(server.address());
  ASSERT_TRUE(thrower.Send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The exception produces no error response, only the close.
  EXPECT_EQ(thrower.ReadToEnd(), "");
  ASSERT_TRUE(other.Send(kGet));
  auto r = other.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "fine");
}

TEST(Http1, ResponsesCarryStatusAndLengthRules) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(MakeHandler([](ResponseWriter& w, Request& r) {
                         // The path selects the status: "/501" gives 501. A path without a leading
                         // number after the slash would make stoi throw.
                         int status = std::stoi(r.path.substr(1));
                         w.WriteHeader(status);
                         w.Write("xyz");
                       })),
                       testing::LoopbackListener(runtime));
  struct Case {
    std::string path, status_line, length;
  };
  // A code without a registered reason gets a generated phrase. A 204 may not have a body, so it
  // has no length even though the handler wrote three bytes.
  for (const Case& c : {Case{"/501", "HTTP/1.1 501 Not Implemented", "3"},
                        Case{"/477", "HTTP/1.1 477 status code 477", "3"},
                        Case{"/204", "HTTP/1.1 204 No Content", ""}}) {
    Client client(server.address());
    ASSERT_TRUE(client.Send("GET " + c.path + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Reading the head alone suits both kinds of status; the unread body does no harm because each
    // case opens its own connection.
    auto r = client.Read(/*head=*/true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, c.status_line);
    EXPECT_EQ(r->Header("Content-Length"), c.length);
  }
}

}  // namespace
}  // namespace tandor::http
