#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>

#include "http/runtime/accepted_connection.h"
#include "http/runtime/io_loops.h"
#include "http/runtime/listener.h"

namespace tandor::http {

namespace {

namespace asio = boost::asio;

// The slot count and the accepts waiting for a slot live on the listeners' loop, which one thread
// runs, so they need no lock.
// Leases of accepted connections keep this state alive after the wrapper itself is gone.
class LimitState : public std::enable_shared_from_this<LimitState> {
 public:
  LimitState(asio::io_context& loop, ListenerPtr inner, int64_t slots)
      : inner_(std::move(inner)), free_(slots), slot_freed_(loop) {
    slot_freed_.expires_at(asio::steady_timer::time_point::max());
  }

  void Accept(Listener::AcceptHandler done) {
    asio::post(slot_freed_.get_executor(),
               [self = shared_from_this(), done = std::move(done)]() mutable {
                 self->Admit(std::move(done));
               });
  }

  void Close() {
    inner_->Close();
    asio::post(slot_freed_.get_executor(), [self = shared_from_this()] {
      self->closed_ = true;
      self->slot_freed_.cancel();
    });
  }

  const ListenerPtr& inner() const { return inner_; }

 private:
  // Runs on the loop: accepts when a slot is free, else waits until one is given back. A waiting
  // accept is a wait on the loop's timer, not an entry of this state: a loop that stops before
  // the close drops it, and with it the handler that holds this state and is held by it.
  void Admit(Listener::AcceptHandler done) {
    if (closed_) return done(ListenerClosed());
    if (free_ == 0) {
      slot_freed_.async_wait([self = shared_from_this(),
                              done = std::move(done)](const boost::system::error_code&) mutable {
        self->Admit(std::move(done));
      });
      return;
    }
    --free_;
    inner_->AsyncAccept([self = shared_from_this(), done = std::move(done)](AcceptOutcome outcome) {
      if (!outcome) {
        self->GiveBack();
      } else {
        (*outcome)->slot = Lease([self] { self->GiveBack(); });
      }
      done(std::move(outcome));
    });
  }

  void GiveBack() {
    asio::post(slot_freed_.get_executor(), [self = shared_from_this()] {
      ++self->free_;
      self->slot_freed_.cancel_one();
    });
  }

  ListenerPtr inner_;
  int64_t free_;
  bool closed_ = false;
  // Never expires: each accept waiting for a slot waits on it; one is woken per slot given back.
  asio::steady_timer slot_freed_;
};

class LimitedListener final : public Listener {
 public:
  LimitedListener(asio::io_context& loop, ListenerPtr inner, int64_t slots)
      : state_(std::make_shared<LimitState>(loop, std::move(inner), slots)) {}
  ~LimitedListener() override = default;

  std::string Address() const override { return state_->inner()->Address(); }
  void Close() override { state_->Close(); }
  void AsyncAccept(AcceptHandler done) override { state_->Accept(std::move(done)); }

 private:
  std::shared_ptr<LimitState> state_;
};

}  // namespace

ListenerPtr LimitListener(IoRuntime& runtime, ListenerPtr inner, int64_t slots) {
  return std::make_shared<LimitedListener>(runtime.loops().Listeners(), std::move(inner),
                                           slots < 1 ? 1 : slots);
}

}  // namespace tandor::http
