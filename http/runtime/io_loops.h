#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "http/runtime/io_runtime.h"

namespace tandor::http {

class IoRuntime::Loops {
 public:
  // Opens every loop's descriptors, then starts the threads; throws when either fails.
  explicit Loops(unsigned count);
  // Stops every loop and joins its thread before any loop is destroyed.
  ~Loops();

  // The loops that serve connections.
  unsigned size() const { return static_cast<unsigned>(loops_.size()); }

  // The loop of the listeners, limiters and accept retries, on a thread of its own beside the
  // connections' loops. One thread runs it, so what lives on it needs no lock. Asio
  // keeps a small record of every socket accepted, for reuse, in the accepting thread's heap:
  // among a connection loop's blocks, those records would keep the pages of a whole burst's
  // connections resident after they closed.
  boost::asio::io_context& Listeners() { return listeners_->io; }

  // The executor of a newly accepted connection: the loops in turn, so connections spread over
  // the threads at accept and each stays on its loop.
  boost::asio::any_io_executor NextConnectionExecutor();

 private:
  // An io_context whose pending handlers can be dropped before it is destroyed.
  struct Context : boost::asio::io_context {
    using boost::asio::execution_context::shutdown;
    using io_context::io_context;
  };

  struct Loop {
    Loop();
    void Start();
    void Run();

    Context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread thread;
  };

  // Stops the loops, joins the threads that run and drops every loop's pending handlers.
  void Stop();

  std::unique_ptr<Loop> listeners_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<unsigned> next_{0};
};

}  // namespace tandor::http
