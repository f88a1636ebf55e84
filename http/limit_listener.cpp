#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <deque>
#include <memory>

#include "http/accepted_connection.h"
#include "http/io_loops.h"
#include "http/listener.h"

namespace tandor::http {

namespace {

namespace asio = boost::asio;

// The slot count and the accepts waiting for a slot live on the listeners' loop, which one thread
// runs, so they need no lock.
// Leases of accepted connections keep this state alive after the wrapper itself is gone.
class LimitState : public std::enable_shared_from_this<LimitState> {
 public:
  LimitState(asio::io_context& loop, ListenerPtr inner, int64_t slots)
      : inner_(std::move(inner)), free_(slots), loop_(loop.get_executor()) {}

  void Accept(Listener::AcceptHandler done) {
    asio::post(loop_, [self = shared_from_this(), done = std::move(done)]() mutable {
      if (self->closed_) return done(ListenerClosed());
      if (self->free_ == 0) {
        self->waiting_.push_back(std::move(done));
        return;
      }
      self->StartInner(std::move(done));
    });
  }

  void Close() {
    inner_->Close();
    asio::post(loop_, [self = shared_from_this()] {
      self->closed_ = true;
      // The inner listener is closed now, so these fail as closed accepts.
      while (!self->waiting_.empty()) {
        auto done = std::move(self->waiting_.front());
        self->waiting_.pop_front();
        self->inner_->AsyncAccept(std::move(done));
      }
    });
  }

  const ListenerPtr& inner() const { return inner_; }

 private:
  // Runs on the loop with one slot free.
  void StartInner(Listener::AcceptHandler done) {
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
    asio::post(loop_, [self = shared_from_this()] {
      ++self->free_;
      if (self->waiting_.empty()) return;
      auto done = std::move(self->waiting_.front());
      self->waiting_.pop_front();
      self->StartInner(std::move(done));
    });
  }

  ListenerPtr inner_;
  int64_t free_;
  bool closed_ = false;
  std::deque<Listener::AcceptHandler> waiting_;
  asio::io_context::executor_type loop_;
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
