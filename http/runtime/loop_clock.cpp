#include "http/runtime/loop_clock.h"

#include <boost/asio/post.hpp>
#include <utility>

#include "http/runtime/loop_of.h"

namespace tandor::http {

boost::asio::execution_context::id LoopClock::id;

LoopClock::LoopClock(boost::asio::io_context& loop)
    : boost::asio::execution_context::service(loop), loop_(loop.get_executor()), timer_(loop) {}

LoopClock& LoopClock::Of(const boost::asio::any_io_executor& executor) {
  return boost::asio::use_service<LoopClock>(LoopOf(executor));
}

void LoopClock::Read() {
  now_ = SessionClock::now();
  read_ = true;
  // Posted from the loop's own thread, the handler joins the loop's private queue: no lock, and
  // Asio recycles its memory.
  boost::asio::post(loop_, [this] { read_ = false; });
}

void LoopClock::Wait(Waiter& waiter) {
  if (waiter.waiting_) return;
  waiter.since_ = ticks_;
  waiter.waiting_ = true;
  waiter.prev_ = last_;
  waiter.next_ = nullptr;
  (last_ != nullptr ? last_->next_ : first_) = &waiter;
  last_ = &waiter;
  Arm();
}

void LoopClock::Leave(Waiter& waiter) {
  if (!std::exchange(waiter.waiting_, false)) return;
  (waiter.prev_ != nullptr ? waiter.prev_->next_ : first_) = waiter.next_;
  (waiter.next_ != nullptr ? waiter.next_->prev_ : last_) = waiter.prev_;
}

void LoopClock::Tick() {
  ticking_ = false;
  ++ticks_;
  // Those that joined before the last tick have waited a whole tick; they come first. One that
  // joins again from its call back waits from now.
  while (first_ != nullptr && ticks_ - first_->since_ >= 2) {
    Waiter& due = *first_;
    Leave(due);
    due.OnTick();
  }
  if (first_ != nullptr) Arm();
}

void LoopClock::Arm() {
  if (std::exchange(ticking_, true)) return;
  timer_.expires_after(kTick);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) Tick();
  });
}

}  // namespace tandor::http
