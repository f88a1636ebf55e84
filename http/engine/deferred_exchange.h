#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "http/api/handler.h"
#include "http/engine/guarded_serve.h"

namespace tandor::http {

// A request whose handler deferred its response to blocking work. The protocol session gives it
// to its connection, which runs it on the blocking pool and hands it back to the session: while it
// is away no one else touches its request or response, so it crosses threads without a lock.
struct DeferredExchange {
  // `w` is the writer the handler deferred with, so far empty; work that defers again runs at
  // once.
  DeferredExchange(int32_t stream_id, const char* protocol_name, Request&& r, ResponseWriter&& w,
                   std::unique_ptr<BlockingWork> deferred)
      : stream(stream_id),
        protocol(protocol_name),
        request(std::move(r)),
        response(std::move(w)),
        work(std::move(deferred)) {
    response.SetDeferral(Deferral::kRunAtOnce);
  }

  // Where the blocking pool runs it: on the loop's thread between its handlers, or on a pool
  // thread.
  void Run() { served = RunGuarded(*work, response, request, protocol); }
  // Back on the loop, before the session answers: the rest of the work, which is freed here, on
  // the thread that made it.
  void Finish() {
    if (served) served = FinishGuarded(*work, response, request, protocol);
    work.reset();
  }

  const int32_t stream;  // the HTTP/2 stream; 0 on HTTP/1
  const char* protocol;  // for the panic line
  Request request;
  ResponseWriter response;
  std::unique_ptr<BlockingWork> work;
  bool served = false;  // the work returned rather than threw
};

using DeferredExchangePtr = std::unique_ptr<DeferredExchange>;

}  // namespace tandor::http
