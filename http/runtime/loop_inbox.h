#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>

namespace tandor::http {

// Where work finished on other threads comes back to an event loop, in batches. Any thread pushes
// an item; the first push into an empty inbox posts one drain to the loop, and that drain delivers
// every item queued by the time it runs, oldest first. Pushes that find items waiting post
// nothing, so a busy loop takes many completions per post and per wake-up, where a post per item
// would cost a lock, an allocation and possibly a wake-up each. Nothing is allocated per item (the
// items are linked in place) nor per drain (the drain's operation lives in the inbox). The queue is
// a lock-free stack that the drain turns oldest first: pushing threads never wait for each other
// or for the loop, which took about 15 % off the hop at 64 jobs in flight against a locked queue
// (bench/blocking_hop_bench.cpp).
//
// One per event loop, kept by the loop's io_context as a service: IoRuntime creates it with each
// loop, and a test's io_context gets one at its first Of. A connection looks its loop's inbox up
// once, with Of(its executor), and keeps the reference: the inbox lives as long as the loop.
// Blocking-pool lanes deliver their finished jobs here (blocking_pool.h).
class LoopInbox final : public boost::asio::execution_context::service {
 public:
  class Item {
   public:
    virtual ~Item() = default;
    // On the loop's thread; the item is destroyed right after, there too. What it throws is
    // logged and dropped.
    virtual void Deliver() = 0;

   private:
    friend class LoopInbox;
    Item* next_ = nullptr;
  };
  using ItemPtr = std::unique_ptr<Item>;

  // The inbox of the loop that runs `loop`, or of the io_context behind `executor`, which must be
  // an io_context's executor (as every connection's is).
  static LoopInbox& Of(boost::asio::io_context& loop);
  static LoopInbox& Of(const boost::asio::any_io_executor& executor);

  // From any thread. Once the loop has shut down, the item is destroyed here, undelivered.
  void Push(ItemPtr item);

  // For Asio's service registry.
  static boost::asio::execution_context::id id;
  explicit LoopInbox(boost::asio::io_context& loop);

 private:
  template <class T>
  friend class DrainAllocator;

  // When the loop shuts down: items still queued are destroyed with its pending handlers, whose
  // connections they may hold.
  void shutdown() override;
  void Drain();

  boost::asio::io_context::executor_type loop_;
  // Marks the inbox of a loop that has shut down.
  static Item* Shut() { return reinterpret_cast<Item*>(alignof(Item)); }
  std::atomic<Item*> head_{nullptr};  // newest first
  // The pending drain's operation; there is at most one (see DrainAllocator).
  static constexpr size_t kDrainSlot = 128;
  alignas(std::max_align_t) unsigned char drain_slot_[kDrainSlot];
};

}  // namespace tandor::http
