#include "http/io_runtime.h"

#include <gtest/gtest.h>

#include "test_client.h"

namespace tandor::http {
namespace {

TEST(IoRuntime, ServesAgainAfterAnExplicitStop) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      ServerSettings settings;
      settings.handler = testing::EchoHandler();
      testing::RunningServer server(settings, testing::LoopbackListener());
      testing::Client client(server.address());
      ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
      auto r = client.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "hello");
    }
    StopIoContext();
  }
}

// Ends the loop's threads before the process exits, so the per-thread state the TLS library keeps
// in them is released and leak checkers see only real leaks.
class StopLoopAtExit : public ::testing::Environment {
 public:
  void TearDown() override { StopIoContext(); }
};
const auto* const kStopLoopAtExit = ::testing::AddGlobalTestEnvironment(new StopLoopAtExit);

}  // namespace
}  // namespace tandor::http
