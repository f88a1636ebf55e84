#include "http/runtime/loop_inbox.h"

#include <sched.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

#include "http/runtime/loop_of.h"
#include "log/log.h"

namespace tandor::http {

// Builds the drain's operation in the inbox's slot. At most one drain is pending: the next is
// posted only once the pending one has taken the queue, and Asio frees an operation before it runs
// its handler. So a post from a pool thread neither allocates nor can fail for want of memory.
template <class T>
class DrainAllocator {
 public:
  using value_type = T;

  explicit DrainAllocator(LoopInbox& inbox) : inbox_(&inbox) {}
  template <class U>
  DrainAllocator(const DrainAllocator<U>& other) : inbox_(other.inbox_) {}

  T* allocate(size_t n) {
    if (n * sizeof(T) > LoopInbox::kDrainSlot) return std::allocator<T>().allocate(n);
    return reinterpret_cast<T*>(inbox_->drain_slot_);
  }
  void deallocate(T* p, size_t n) {
    if (reinterpret_cast<unsigned char*>(p) != inbox_->drain_slot_) {
      std::allocator<T>().deallocate(p, n);
    }
  }

  template <class U>
  bool operator==(const DrainAllocator<U>& other) const {
    return inbox_ == other.inbox_;
  }

 private:
  template <class U>
  friend class DrainAllocator;
  LoopInbox* inbox_;
};

namespace {

// The drain as Asio runs it, with its allocator as a member: bound from outside, Asio would wrap it
// once more to track the work of an executor of its own.
class DrainHandler {
 public:
  using allocator_type = DrainAllocator<void>;
  DrainHandler(LoopInbox& inbox, void (LoopInbox::*drain)()) : inbox_(inbox), drain_(drain) {}
  allocator_type get_allocator() const { return allocator_type(inbox_); }
  void operator()() { (inbox_.*drain_)(); }

 private:
  LoopInbox& inbox_;
  void (LoopInbox::*drain_)();
};

}  // namespace

boost::asio::execution_context::id LoopInbox::id;

LoopInbox::LoopInbox(boost::asio::io_context& loop)
    : boost::asio::execution_context::service(loop), loop_(loop.get_executor()) {}

LoopInbox& LoopInbox::Of(boost::asio::io_context& loop) {
  return boost::asio::use_service<LoopInbox>(loop);
}

LoopInbox& LoopInbox::Of(const boost::asio::any_io_executor& executor) {
  return Of(LoopOf(executor));
}

void LoopInbox::Push(ItemPtr item) {
  Item* raw = item.get();
  // Acquiring what the last drain released: a push into the empty inbox builds the next drain's
  // operation where the last one was.
  Item* head = head_.load(std::memory_order_acquire);
  do {
    if (head == Shut()) return;  // destroyed here, undelivered
    raw->next_ = head;
  } while (!head_.compare_exchange_weak(head, raw, std::memory_order_acq_rel,
                                        std::memory_order_acquire));
  item.release();
  if (head == nullptr) {
    boost::asio::post(loop_, DrainHandler(*this, &LoopInbox::Drain));
  }
}

bool LoopInbox::AwaitExpected() {
  if (expected_ == 0 || !await_) return false;
  auto until = std::chrono::steady_clock::now() + kAwaitTime;
  do {
    if (head_.load(std::memory_order_relaxed) != nullptr) return true;
    sched_yield();
  } while (std::chrono::steady_clock::now() < until);
  await_ = false;
  return false;
}

void LoopInbox::Drain() {
  Item* newest = head_.exchange(nullptr, std::memory_order_acq_rel);
  Item* batch = nullptr;  // oldest first
  size_t count = 0;
  while (newest != nullptr) {
    Item* item = newest;
    newest = item->next_;
    item->next_ = batch;
    batch = item;
    ++count;
  }
  expected_ -= std::min(expected_, count);
  await_ = true;
  while (batch != nullptr) {
    ItemPtr item(std::exchange(batch, batch->next_));
    // The rest of the batch is delivered whatever one item throws.
    try {
      item->Deliver();
    } catch (const std::exception& e) {
      log::Printf("http: loop inbox: %s", e.what());
    } catch (...) {
      log::Line("http: loop inbox: unknown exception");
    }
  }
}

void LoopInbox::shutdown() {
  if (hosted_ != nullptr) hosted_->Drop();
  Item* dropped = head_.exchange(Shut(), std::memory_order_acq_rel);
  if (dropped == Shut()) return;  // an io_context shuts down again as it is destroyed
  // An item's connection may push again as it goes: it finds the inbox shut.
  while (dropped != nullptr) ItemPtr(std::exchange(dropped, dropped->next_));
}

}  // namespace tandor::http
