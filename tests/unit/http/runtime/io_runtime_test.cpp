/*
 * Checks how IoRuntime spreads connections over its loop threads and what its destruction does to
 * those still open. The first test identifies a loop by the thread id that the handler returns in
 * a header; the second tears down server and runtime one at a time to see which of them closes the
 * connection.
 */
#include "http/runtime/io_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "test_client.h"

namespace tandor::http {
namespace {

using std::chrono::milliseconds;

HandlerPtr ThreadNamingHandler() {
  return MakeHandler([](ResponseWriter& w, Request&) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    w.Header().Set("X-Thread", id.str());
    w.Write("hello");
  });
}

TEST(IoRuntime, ConnectionsTakeTheLoopsInTurnAndStayOnTheirs) {
  IoRuntime runtime(2);
  ASSERT_EQ(runtime.threads(), 2u);
  ServerSettings settings;
  settings.handler = ThreadNamingHandler();
  testing::RunningServer server(runtime, settings, testing::LoopbackListener(runtime));
  testing::Client first(server.address());
  testing::Client second(server.address());
  // Returns an empty string when no response came, so the check for "" below has to precede the
  // comparisons.
  auto thread_of = [](testing::Client& client) {
    EXPECT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto response = client.Read();
    return response ? response->Header("X-Thread") : "";
  };
  const std::string first_thread = thread_of(first);
  const std::string second_thread = thread_of(second);
  ASSERT_NE(first_thread, "");
  EXPECT_NE(first_thread, second_thread);
  // Asking again in the same order shows that a connection keeps its thread across requests.
  EXPECT_EQ(thread_of(first), first_thread);
  EXPECT_EQ(thread_of(second), second_thread);
}

TEST(IoRuntime, DestroyingItDropsConnectionsThatOutlivedTheShutdown) {
  // Both objects are on the heap so that the test can destroy them at chosen moments, the server
  // first because it uses the runtime.
  auto runtime = std::make_unique<IoRuntime>(testing::kTestLoops);
  ServerSettings settings;
  settings.handler = testing::EchoHandler();
  auto server = std::make_unique<testing::RunningServer>(*runtime, settings,
                                                         testing::LoopbackListener(*runtime));
  testing::Client client(server->address());
  // A request whose body never comes keeps its connection busy past the deadline.
  ASSERT_TRUE(client.Send("PUT / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n{"));
  // Gives the server time to start on the request, of whose ten body bytes only one was sent.
  std::this_thread::sleep_for(milliseconds(100));
  Result<void> shut = server->Shutdown(milliseconds(100));
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().code, ErrorCode::kDeadlineExceeded);
  server.reset();
  // Neither the failed shutdown nor the server's destruction closes the connection; that happens
  // with the runtime.
  EXPECT_FALSE(client.ClosedWithin(milliseconds(100)));
  runtime.reset();
  EXPECT_TRUE(client.ClosedWithin(milliseconds(2000)));
}

}  // namespace
}  // namespace tandor::http
