/*
 * Pushes closures into a loop's inbox and checks which of them run, in what order, on which
 * thread, and when the loop should wait for more. Each test gets the inbox of its io_context from
 * LoopInbox::Of, wraps closures with MakeItem, and then either polls the loop itself or lets
 * RunningLoop run it. The closures write plain variables without a lock, which works because
 * delivery stays on one thread and the test reads the results only after polling or after the
 * tally is full.
 */
#include "http/runtime/loop_inbox.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "test_loop.h"

namespace tandor::http {
namespace {

// Running the closure and counting the destruction are separate, so a test can tell an item that
// was delivered from one that was dropped. A null counter means that nobody counts.
class Item final : public LoopInbox::Item {
 public:
  Item(std::function<void()> deliver, int* destroyed = nullptr)
      : deliver_(std::move(deliver)), destroyed_(destroyed) {}
  ~Item() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  void Deliver() override { deliver_(); }

 private:
  std::function<void()> deliver_;
  int* destroyed_;
};

LoopInbox::ItemPtr MakeItem(std::function<void()> deliver, int* destroyed = nullptr) {
  return std::make_unique<Item>(std::move(deliver), destroyed);
}

TEST(LoopInbox, OneDrainDeliversEveryItemQueuedBeforeItRan) {
  boost::asio::io_context io;
  LoopInbox& inbox = LoopInbox::Of(io);
  std::vector<int> delivered;
  std::thread pusher([&] {
    for (int i = 0; i < 100; ++i) inbox.Push(MakeItem([&delivered, i] { delivered.push_back(i); }));
  });
  // Joining first puts all 100 items in the queue before the loop runs, so the single handler run
  // by poll_one must deliver them all.
  pusher.join();
  EXPECT_EQ(io.poll_one(), 1u);
  ASSERT_EQ(delivered.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(delivered[i], i) << "oldest first";
  EXPECT_EQ(io.poll(), 0u) << "one drain for the whole batch";

  io.restart();                                             // out of work, the io_context stopped
  inbox.Push(MakeItem([&] { delivered.push_back(100); }));  // into the emptied inbox
  EXPECT_EQ(io.poll(), 1u);
  EXPECT_EQ(delivered.size(), 101u);
}

TEST(LoopInbox, ItemsFromManyThreadsAreDeliveredOnceEachOnTheLoopThread) {
  constexpr int kThreads = 4;
  constexpr int kItems = 5000;
  testing::RunningLoop loop;
  LoopInbox& inbox = LoopInbox::Of(loop.io());
  // Touched on the loop thread only, then read here once every item has come.
  std::vector<int> times(kThreads * kItems, 0);
  // Starts at -1 so that a thread's first item, i = 0, passes the check last[t] == i - 1.
  std::vector<int> last(kThreads, -1);
  bool in_order = true;
  bool on_loop = true;
  testing::Tally delivered;
  {
    std::vector<std::jthread> pushers;
    for (int t = 0; t < kThreads; ++t) {
      pushers.emplace_back([&, t] {
        for (int i = 0; i < kItems; ++i) {
          inbox.Push(MakeItem([&, t, i] {
            on_loop = on_loop && std::this_thread::get_id() == loop.id();
            in_order = in_order && last[t] == i - 1;
            last[t] = i;
            // One slot per item: item 7 of thread 2 counts in slot 2 * 5000 + 7 = 10007 of 20000.
            ++times[t * kItems + i];
            // Counted last, so a full tally means the writes above are done for every item.
            delivered.Add();
          }));
        }
      });
    }
  }
  ASSERT_TRUE(delivered.WaitFor(kThreads * kItems));
  EXPECT_TRUE(on_loop);
  EXPECT_TRUE(in_order) << "each thread's items in the order it pushed them";
  for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], 1) << i;
}

TEST(LoopInbox, ALoopShutDownDestroysItsItemsUndelivered) {
  // shutdown is protected in execution_context; exposing it lets the test shut the loop down while
  // io, and so the inbox reference, still exists.
  struct Loop : boost::asio::io_context {
    using boost::asio::execution_context::shutdown;
  } io;
  LoopInbox& inbox = LoopInbox::Of(io);
  int delivered = 0;
  int destroyed = 0;
  inbox.Push(MakeItem([&] { ++delivered; }, &destroyed));
  inbox.Push(MakeItem([&] { ++delivered; }, &destroyed));
  io.shutdown();
  EXPECT_EQ(destroyed, 2);
  inbox.Push(MakeItem([&] { ++delivered; }, &destroyed));
  EXPECT_EQ(destroyed, 3) << "an item pushed after the shutdown goes at once";
  EXPECT_EQ(delivered, 0);
}

// The loop waits briefly for what it expects back instead of sleeping, and never when it expects
// nothing (an idle server spends nothing on it) or when its last wait saw nothing come.
TEST(LoopInbox, TheLoopWaitsOnlyForWhatItExpects) {
  boost::asio::io_context io;
  // Without the guard, a poll that ran out of work would stop io, and later polls would run
  // nothing until a restart.
  auto running = boost::asio::make_work_guard(io);  // as a server's loop, never out of work
  LoopInbox& inbox = LoopInbox::Of(io);
  EXPECT_FALSE(inbox.AwaitExpected()) << "nothing expected";

  inbox.Expect();
  std::thread pusher([&] { inbox.Push(MakeItem([] {})); });
  pusher.join();
  EXPECT_TRUE(inbox.AwaitExpected()) << "an expected item has come";
  EXPECT_EQ(io.poll(), 1u);
  EXPECT_FALSE(inbox.AwaitExpected()) << "delivered: nothing is expected any more";

  inbox.Expect();
  EXPECT_FALSE(inbox.AwaitExpected()) << "expected but not come";
  inbox.Push(MakeItem([] {}));
  // The item is already queued, yet the refusal outlasts the push; only after the poll and a new
  // Expect and Push is the answer true again.
  EXPECT_FALSE(inbox.AwaitExpected()) << "a wait that saw nothing come is not tried again";
  EXPECT_EQ(io.poll(), 1u);
  inbox.Expect();
  inbox.Push(MakeItem([] {}));
  EXPECT_TRUE(inbox.AwaitExpected()) << "waits again once an item has come";
}

}  // namespace
}  // namespace tandor::http
