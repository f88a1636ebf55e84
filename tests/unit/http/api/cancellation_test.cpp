/*
 * Checks that a cancel travels down to descendants, not up to the parent or across to siblings,
 * and that it wakes a thread blocked in WaitFor.
 */
#include "http/api/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tandor::http {
namespace {

using std::chrono::seconds;

TEST(CancellationTest, ChildrenSeeTheirAncestorsCancelled) {
  auto server = std::make_shared<Cancellation>();
  auto connection = std::make_shared<Cancellation>(server);
  Cancellation request(connection), sibling(connection);
  request.Cancel();
  EXPECT_TRUE(request.Cancelled());
  EXPECT_FALSE(sibling.Cancelled()) << "a stream reset leaves the others";
  EXPECT_FALSE(connection->Cancelled());
  server->Cancel();
  EXPECT_TRUE(sibling.Cancelled());
  EXPECT_TRUE(connection->Cancelled());
}

TEST(CancellationTest, AWaitingHandlerIsWokenByAnAncestor) {
  auto connection = std::make_shared<Cancellation>();
  Cancellation request(connection);
  EXPECT_FALSE(request.WaitFor(std::chrono::milliseconds(1))) << "times out uncancelled";
  std::thread waiter([&] { EXPECT_TRUE(request.WaitFor(seconds(60))); });
  // This may run before or after the waiter blocks; WaitFor must return true in both orders.
  connection->Cancel();
  waiter.join();  // a lost wake-up would hold this for the whole minute
  // With no time left to wait, the answer comes from the cancelled state alone.
  EXPECT_TRUE(request.WaitFor(seconds(0)));
}

}  // namespace
}  // namespace tandor::http
