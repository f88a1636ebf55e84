#include "http/runtime/loop_inbox.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "test_loop.h"

namespace tandor::http {
namespace {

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
            ++times[t * kItems + i];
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

}  // namespace
}  // namespace tandor::http
