#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "http/engine/session_deadline.h"

namespace tandor::http {

// An event loop's time, in two grains.
//
// Now() is read once per batch of completions: the first Now() of a batch reads the clock and
// posts a handler that forgets the reading, which runs once every completion already queued has
// run. So the handlers of one batch (the reads, writes and returns from the pool of many
// connections) share one reading, where each request used to read the clock three or four times.
// A reading is at most one batch old, far finer than any timeout it feeds.
//
// Ticks are for what only matters once a while has passed, too often to arm a timer each time:
// a Waiter joins in O(1) and is called back on the loop between one and two ticks later, unless
// it leaves first (O(1) too). One timer per loop runs while any waiter waits.
//
// One per event loop, kept by the loop's io_context as a service, used only by whoever runs the
// loop's handlers (its thread, or a thread standing in for it: BlockingPool::Seat). A connection
// looks its loop's clock up once, with Of(its executor), and keeps the reference: the clock lives
// as long as the loop.
class LoopClock final : public boost::asio::execution_context::service {
 public:
  static constexpr auto kTick = std::chrono::milliseconds(20);

  class Waiter {
   public:
    // On the loop, once; the waiter has left the clock by then.
    virtual void OnTick() = 0;

   protected:
    Waiter() = default;
    ~Waiter() = default;  // its owner makes it leave first

   private:
    friend class LoopClock;
    Waiter* prev_ = nullptr;
    Waiter* next_ = nullptr;
    unsigned since_ = 0;  // the clock's tick count when it joined
    bool waiting_ = false;
  };

  // The clock of the loop behind `executor` (loop_of.h).
  static LoopClock& Of(const boost::asio::any_io_executor& executor);

  SessionClock::time_point Now() {
    if (!read_) Read();
    return now_;
  }

  // Calls `waiter` back between one and two ticks from now; one already waiting keeps its turn.
  void Wait(Waiter& waiter);
  // Forgets `waiter` if it waits.
  void Leave(Waiter& waiter);

  // For Asio's service registry.
  static boost::asio::execution_context::id id;
  explicit LoopClock(boost::asio::io_context& loop);

 private:
  void shutdown() override {}
  void Read();
  // Starts the timer for the next tick unless it runs.
  void Arm();
  void Tick();

  boost::asio::io_context::executor_type loop_;
  SessionClock::time_point now_;
  bool read_ = false;  // now_ holds this batch's reading
  boost::asio::steady_timer timer_;
  bool ticking_ = false;
  unsigned ticks_ = 0;
  Waiter* first_ = nullptr;  // in the order they joined
  Waiter* last_ = nullptr;
};

}  // namespace tandor::http
