/*
 * Checks TCP and Unix-domain listeners against the real network stack: the address they report,
 * the error text of a failed bind, the options on accepted sockets and what Close does. Each test
 * builds its own runtime and opens listeners on it. Where a connection is needed, the test thread
 * starts an accept, connects a blocking client and waits on a promise that the accept's callback
 * fulfils. TCP tests bind port 0 and read the real port back from Address(), so they need no fixed
 * port.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "gtest/gtest.h"
#include "http/runtime/accepted_connection.h"
#include "http/runtime/listener.h"
#include "test_client.h"

namespace tandor::http {
namespace {

// The process id keeps test processes running at the same time apart, and the name separates
// sockets within one process: pid 4242 and "listen" give /tmp/tandor_http_4242_listen.sock.
std::string TempSocketPath(const char* name) {
  return "/tmp/tandor_http_" + std::to_string(getpid()) + "_" + name + ".sock";
}

TEST(ListenTcp, ReportsTheBoundAddress) {
  IoRuntime runtime(testing::kTestLoops);
  struct Case {
    std::string address;
    std::string expected_host;  // the bound address is this, ":" and a chosen port
  };
  // The expected host is spliced into a regular expression, hence the escaped brackets. An empty
  // host must come back as the IPv6 wildcard "[::]" and "localhost" as its IPv4 address. The port
  // pattern starts with 1 to 9, so a listener that still reported the requested port 0 would fail.
  for (const Case& c : {Case{"127.0.0.1:0", "127.0.0.1"}, Case{"[::1]:0", "\\[::1\\]"},
                        Case{":0", "\\[::\\]"}, Case{"localhost:0", "127.0.0.1"}}) {
    SCOPED_TRACE(c.address);
    ListenResult result = ListenTcp(runtime, c.address);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(
        std::regex_match((*result)->Address(), std::regex(c.expected_host + ":[1-9][0-9]*")))
        << (*result)->Address();
    (*result)->Close();
  }
}

TEST(ListenTcp, FailsWithTheSystemsText) {
  IoRuntime runtime(testing::kTestLoops);
  // This listener stays open through the whole loop below, because the "already in use" case needs
  // its port to be occupied.
  ListenResult taken = ListenTcp(runtime, "127.0.0.1:0");
  ASSERT_TRUE(taken);
  const std::string taken_address = (*taken)->Address();
  struct Case {
    std::string address;
    std::error_code code;
    std::string error_prefix;
  };
  const std::error_code bad_address = ErrorCode::kBadAddress;
  // Malformed addresses fail before any bind, so their text names only the offending part: the
  // port for 70000, which is above 65535, and the whole address for a missing port. The bind
  // failure instead carries the address after "listen tcp" and a system error code.
  for (const Case& c : {
           Case{"127.0.0.1:70000", bad_address, "listen tcp: address 70000: invalid port"},
           Case{"127.0.0.1:-1", bad_address, "listen tcp: address -1: invalid port"},
           Case{"127.0.0.1", bad_address, "listen tcp: address 127.0.0.1: missing port in address"},
           Case{"::1:80", bad_address, "listen tcp: address ::1:80: too many colons in address"},
           Case{"[::1:80", bad_address, "listen tcp: address [::1:80: missing ']' in address"},
           Case{taken_address, std::error_code(EADDRINUSE, std::system_category()),
                "listen tcp " + taken_address + ": bind: address already in use"},
           Case{"nosuchhost.invalid:80", ErrorCode::kLookup,
                "listen tcp: lookup nosuchhost.invalid: "},
       }) {
    SCOPED_TRACE(c.address);
    ListenResult result = ListenTcp(runtime, c.address);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    // Only the prefix is compared, since the lookup case ends in the resolver's own message, which
    // differs between systems.
    EXPECT_EQ(result.error().text.substr(0, c.error_prefix.size()), c.error_prefix)
        << result.error().text;
  }
  (*taken)->Close();
}

TEST(ListenTcp, AcceptedConnectionsHaveNoDelayAndKeepAliveProbes) {
  IoRuntime runtime(testing::kTestLoops);
  ListenerPtr listener = testing::LoopbackListener(runtime);
  std::promise<AcceptOutcome> accepted;
  // The callback holds the promise by reference, so the test must not leave this scope before the
  // accept has finished; the get() below waits for that.
  listener->AsyncAccept([&](AcceptOutcome outcome) { accepted.set_value(std::move(outcome)); });
  testing::Client client(listener->Address());
  AcceptOutcome outcome = accepted.get_future().get();
  ASSERT_TRUE(outcome);
  int fd = (*outcome)->socket.native_handle();
  auto option = [fd](int level, int name) {
    // Starting from -1 means a getsockopt call that fails cannot pass for one of the expected
    // values.
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(fd, level, name, &value, &length);
    return value;
  };
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  // Both keep-alive times are in seconds: the first probe goes out after 15 idle seconds, and
  // further ones follow 15 seconds apart.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_TRUE(
      std::regex_match((*outcome)->remote_address, std::regex("127\\.0\\.0\\.1:[1-9][0-9]*")));
  listener->Close();
}

TEST(ListenTcp, AllInterfacesServeIpv4AndIpv6ClientsUnderTheirOwnAddresses) {
  IoRuntime runtime(testing::kTestLoops);
  ListenResult listened = ListenTcp(runtime, ":0");
  ASSERT_TRUE(listened) << listened.error().text;
  ListenerPtr listener = *listened;
  // The wildcard address itself contains colons, so the port is what follows the last one: in
  // "[::]:40001" that is index 4, which leaves "40001".
  std::string port = listener->Address().substr(listener->Address().rfind(':') + 1);
  struct Case {
    std::string connect_to, remote_pattern;
  };
  for (const Case& c : {Case{"127.0.0.1:" + port, "127\\.0\\.0\\.1:[0-9]+"},
                        Case{"[::1]:" + port, "\\[::1\\]:[0-9]+"}}) {
    SCOPED_TRACE(c.connect_to);
    std::promise<AcceptOutcome> accepted;
    listener->AsyncAccept([&](AcceptOutcome outcome) { accepted.set_value(std::move(outcome)); });
    testing::Client client(c.connect_to);
    ASSERT_TRUE(client.connected());
    AcceptOutcome outcome = accepted.get_future().get();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::regex_match((*outcome)->remote_address, std::regex(c.remote_pattern)))
        << (*outcome)->remote_address;
  }
  listener->Close();
}

TEST(ListenUnix, CreatesTheFileRefusesAStaleOneAndRemovesItOnClose) {
  IoRuntime runtime(testing::kTestLoops);
  const std::string path = TempSocketPath("listen");
  // Process ids are reused, and a leftover file of the same name would make the first ListenUnix
  // fail.
  unlink(path.c_str());
  ListenResult result = ListenUnix(runtime, path);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ((*result)->Address(), path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // Binding to a path that already exists fails, whether or not anybody listens on it.
  ListenResult second = ListenUnix(runtime, path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, std::errc::address_in_use);
  EXPECT_EQ(second.error().text, "listen unix " + path + ": bind: address already in use");

  (*result)->Close();
  EXPECT_NE(stat(path.c_str(), &st), 0);

  // A file left by a run that did not close its listener is not removed.
  ListenResult stale_owner = ListenUnix(runtime, path);
  ASSERT_TRUE(stale_owner);
  // The first owner is in fact still open here. Its file stands in for a leftover one, because
  // bind looks only at whether the path exists.
  ListenResult after_crash = ListenUnix(runtime, path);
  ASSERT_FALSE(after_crash);
  EXPECT_EQ(after_crash.error().text, "listen unix " + path + ": bind: address already in use");
  // The refused attempt must leave the existing file in place.
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  (*stale_owner)->Close();
}

TEST(Listener, CloseFailsAWaitingAccept) {
  IoRuntime runtime(testing::kTestLoops);
  ListenerPtr listener = testing::LoopbackListener(runtime);
  std::promise<AcceptOutcome> accepted;
  listener->AsyncAccept([&](AcceptOutcome outcome) { accepted.set_value(std::move(outcome)); });
  // No client connects, so only Close can end this accept. The bounded wait below turns an accept
  // that is never woken into a failure instead of a hang.
  listener->Close();
  auto future = accepted.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  AcceptOutcome outcome = future.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::kListenerClosed);
}

}  // namespace
}  // namespace tandor::http
