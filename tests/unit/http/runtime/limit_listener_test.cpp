#include <boost/asio/post.hpp>
#include <future>
#include <memory>

#include "fake_listener.h"
#include "gtest/gtest.h"
#include "http/runtime/accepted_connection.h"
#include "http/runtime/io_loops.h"
#include "http/runtime/listener.h"
#include "test_client.h"

namespace tandor::http {
namespace {

using std::chrono::milliseconds;

// Starts one accept and exposes its outcome as a future.
std::future<AcceptOutcome> StartAccept(Listener& listener) {
  auto promise = std::make_shared<std::promise<AcceptOutcome>>();
  listener.AsyncAccept(
      [promise](AcceptOutcome outcome) { promise->set_value(std::move(outcome)); });
  return promise->get_future();
}

bool Ready(std::future<AcceptOutcome>& f, milliseconds within) {
  return f.wait_for(within) == std::future_status::ready;
}

TEST(LimitListener, HoldsEachSlotUntilTheConnectionGivesItBackOnce) {
  IoRuntime runtime(testing::kTestLoops);
  ListenerPtr inner = testing::LoopbackListener(runtime);
  ListenerPtr limited = LimitListener(runtime, inner, 1);
  EXPECT_EQ(limited->Address(), inner->Address());
  testing::Client a(inner->Address()), b(inner->Address()), c(inner->Address());

  auto first = StartAccept(*limited);
  ASSERT_TRUE(Ready(first, milliseconds(5000)));
  AcceptOutcome held = first.get();
  ASSERT_TRUE(held);

  auto second = StartAccept(*limited);
  EXPECT_FALSE(Ready(second, milliseconds(200))) << "accepted while the only slot is held";

  // Released twice, the slot still counts once: the third accept must keep waiting.
  (*held)->slot.Release();
  (*held)->slot.Release();
  held->reset();
  ASSERT_TRUE(Ready(second, milliseconds(5000)));
  AcceptOutcome next = second.get();
  ASSERT_TRUE(next);
  auto third = StartAccept(*limited);
  EXPECT_FALSE(Ready(third, milliseconds(200)));

  // Closing wakes the waiting accept, which fails as closed.
  limited->Close();
  ASSERT_TRUE(Ready(third, milliseconds(5000)));
  EXPECT_EQ(third.get().error().code, ErrorCode::kListenerClosed);
  EXPECT_EQ(StartAccept(*limited).get().error().code, ErrorCode::kListenerClosed);
}

TEST(LimitListener, AFailedAcceptGivesItsSlotBack) {
  IoRuntime runtime(testing::kTestLoops);
  ListenerPtr inner = testing::LoopbackListener(runtime);
  auto failing = std::make_shared<testing::FailingListener>(inner, 1, EMFILE);
  ListenerPtr limited = LimitListener(runtime, failing, 1);
  testing::Client a(inner->Address());

  AcceptOutcome failed = StartAccept(*limited).get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::errc::too_many_files_open);

  auto retry = StartAccept(*limited);
  ASSERT_TRUE(Ready(retry, milliseconds(5000)));
  EXPECT_TRUE(retry.get());
  limited->Close();
}

// The server's accept loop holds its listener, and the listener an accept waiting for a slot; a
// loop that stops before the listener is closed must still let go of that accept.
TEST(LimitListener, AStoppedLoopDropsTheAcceptsWaitingForASlot) {
  auto runtime = std::make_unique<IoRuntime>(testing::kTestLoops);
  ListenerPtr limited = LimitListener(*runtime, testing::LoopbackListener(*runtime), 1);
  auto taking_the_slot = StartAccept(*limited);
  auto waiter = std::make_shared<int>(0);
  std::weak_ptr<int> watch = waiter;
  limited->AsyncAccept([limited, waiter](AcceptOutcome) {});
  waiter.reset();
  // The loop runs in order, so once this has run both accepts have reached the limiter.
  std::promise<void> reached;
  boost::asio::post(runtime->loops().Listeners(), [&reached] { reached.set_value(); });
  reached.get_future().wait();
  EXPECT_FALSE(Ready(taking_the_slot, milliseconds(0)));

  limited.reset();
  runtime.reset();
  EXPECT_TRUE(watch.expired()) << "the waiting accept and its listener hold each other";
}

}  // namespace
}  // namespace tandor::http
