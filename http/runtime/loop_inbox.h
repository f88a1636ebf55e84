#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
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

  // The inbox of the loop that runs `loop`, or of the loop behind `executor` (loop_of.h).
  static LoopInbox& Of(boost::asio::io_context& loop);
  static LoopInbox& Of(const boost::asio::any_io_executor& executor);

  // From any thread. Once the loop has shut down, the item is destroyed here, undelivered.
  void Push(ItemPtr item);

  // On the loop: an item will come back here (work handed to another thread).
  void Expect() { ++expected_; }
  // On the loop, with nothing else ready to run: while items are expected, yields its core for up
  // to kAwaitTime or until one arrives, rather than sleep in epoll; true when one arrived. A
  // sleeping loop takes tens of microseconds to wake on a virtual machine, and quick work on the
  // pool comes back sooner than that (bench/blocking.py: on 4 cores, with 64 clients, the
  // may-wait throughput rose from 0.68 to 0.77 of the inline one, and its p99 fell from 0.95 to
  // 0.41 ms). Yielding lets the pool's threads have the core meanwhile. A wait that saw nothing
  // come is not tried again until an item has come (slow work does not make the loop spin
  // again and again), and a loop with nothing expected never waits here.
  bool AwaitExpected();

  // Work that the loop runs itself, between its handlers, rather than on another thread: the
  // blocking pool's jobs, while they are quick (BlockingPool::Seat). Only a loop that said
  // HostWork() runs it; one that a test runs with io_context::run does not.
  class Hosted {
   public:
    virtual ~Hosted() = default;
    // On the loop, with what was ready run: runs what was handed here; false when nothing was.
    virtual bool RunSome() = 0;
    // When the loop shuts down: destroys what waits, unrun.
    virtual void Drop() = 0;
  };
  // Said by the loop that runs this inbox's io_context, before it starts: it calls RunHosted.
  void HostWork() { hosts_work_ = true; }
  bool hosts_work() const { return hosts_work_; }
  // On the loop: `hosted` replaces the work hosted so far.
  void Host(std::shared_ptr<Hosted> hosted) { hosted_ = std::move(hosted); }
  Hosted* hosted() const { return hosted_.get(); }
  bool RunHosted() { return hosted_ != nullptr && hosted_->RunSome(); }
  boost::asio::io_context& context() const { return loop_.context(); }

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

  static constexpr auto kAwaitTime = std::chrono::microseconds(100);

  boost::asio::io_context::executor_type loop_;
  // The loop's alone.
  size_t expected_ = 0;  // items expected and not yet delivered
  bool await_ = true;    // false after a wait that saw nothing come
  bool hosts_work_ = false;
  std::shared_ptr<Hosted> hosted_;
  // Marks the inbox of a loop that has shut down.
  static Item* Shut() { return reinterpret_cast<Item*>(alignof(Item)); }
  std::atomic<Item*> head_{nullptr};  // newest first
  // The pending drain's operation; there is at most one (see DrainAllocator).
  static constexpr size_t kDrainSlot = 128;
  alignas(std::max_align_t) unsigned char drain_slot_[kDrainSlot];
};

}  // namespace tandor::http
