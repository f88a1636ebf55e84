/*
 * Gives tests a listener whose accepts fail a set number of times before it passes them to the
 * wrapped one; address and close always go straight through.
 */
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/runtime/listener.h"

namespace tandor::http::testing {

// Fails its first `failures` accepts with `error_number`, then accepts from a real listener.
class FailingListener final : public Listener {
 public:
  FailingListener(ListenerPtr inner, int failures, int error_number)
      : inner_(std::move(inner)), failures_(failures), error_number_(error_number) {}

  std::string Address() const override { return inner_->Address(); }
  void Close() override { inner_->Close(); }
  void AsyncAccept(AcceptHandler done) override {
    // With failures = 2 the calls see 2, 1, 0: two fail and the third is forwarded. Failures reach
    // the handler before AsyncAccept returns.
    if (failures_.fetch_sub(1) > 0) {
      done(Error{std::error_code(error_number_, std::system_category()),
                 "accept tcp " + Address() + ": accept4: " + std::strerror(error_number_)});
      return;
    }
    inner_->AsyncAccept(std::move(done));
  }

 private:
  ListenerPtr inner_;
  std::atomic<int> failures_;
  int error_number_;
};

}  // namespace tandor::http::testing
