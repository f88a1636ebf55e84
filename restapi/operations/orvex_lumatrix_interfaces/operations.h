#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/api/handler.h"
#include "openapi/reply.h"
#include "openapi/routing_context.h"
#include "restapi/operations/orvex_lumatrix_interfaces/parameters.h"

// The handler types, function adaptors and operation types of the 60 operations: one template of
// each, named per operation by aliases expanded from the catalogue.
namespace tandor::orvex_lumatrix_interfaces {

template <class P>
class InlineOperationHandler;

// Answers one bound request. Called concurrently from serving threads.
//
// A handler may wait (on a store, a lock, another process): Handle runs on the server's pool of
// threads for blocking work, never on an event loop, and its reply is sent from there. Only a
// handler derived from InlineOperationHandler runs on the loop itself.
template <class P>
class OperationHandler {
 public:
  OperationHandler() = default;
  virtual ~OperationHandler() = default;
  // Gets its own copy of the record; always returns a reply.
  virtual std::unique_ptr<openapi::Reply> Handle(P params) const = 0;

  // Fixed by the class a handler derives from.
  bool MayWait() const { return may_wait_; }

 private:
  friend class InlineOperationHandler<P>;
  struct Inline {};
  explicit OperationHandler(Inline) : may_wait_(false) {}

  const bool may_wait_ = true;
};

// A handler that never waits: it answers from what it holds, in microseconds, on the connection's
// event loop, without the hop to the pool and back. A Handle that blocks here stalls every
// connection of that loop.
template <class P>
class InlineOperationHandler : public OperationHandler<P> {
 protected:
  InlineOperationHandler() : OperationHandler<P>(typename OperationHandler<P>::Inline{}) {}
};

// Lets a plain function serve as an operation's handler; Base says whether it may wait.
template <class P, class Base = OperationHandler<P>>
class OperationHandlerFunc final : public Base {
 public:
  using Fn = std::function<std::unique_ptr<openapi::Reply>(P)>;
  explicit OperationHandlerFunc(Fn fn) : fn_(std::move(fn)) {}
  std::unique_ptr<openapi::Reply> Handle(P params) const override { return fn_(std::move(params)); }

 private:
  Fn fn_;
};

// The HTTP handler of one operation: binds the request, calls the handler, writes its reply.
template <class P>
class OperationType final : public http::Handler {
 public:
  OperationType(const openapi::RoutingContext* context,
                std::shared_ptr<const OperationHandler<P>> handler)
      : Context(context), Handler(std::move(handler)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override;
  // Calls the handler with the bound record and writes its reply.
  void Answer(http::ResponseWriter& w, const http::Request& r, const openapi::MatchedRoute& route,
              P&& params) const;
  // Calls the handler with the bound record (one body for both ways of serving).
  std::unique_ptr<openapi::Reply> Call(P&& params) const;

  // Not owned: the context owns the routes that hold this operation, and the registry owns the
  // context for as long as any of its handlers serves.
  const openapi::RoutingContext* Context;
  std::shared_ptr<const OperationHandler<P>> Handler;
};

std::string NotImplementedMessage(std::string_view operation_id);

// The handler every slot starts with: the operation's 501 reply, whatever the request.
// Instantiated once, in operations.cpp, for every operation.
template <class P>
std::shared_ptr<const OperationHandler<P>> NotImplementedHandler();

#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  using ID##Handler = OperationHandler<ID##Params>;                                    \
  using ID##HandlerFunc = OperationHandlerFunc<ID##Params>;                            \
  using ID##InlineHandler = InlineOperationHandler<ID##Params>;                        \
  using ID = OperationType<ID##Params>;                                                \
  inline std::shared_ptr<ID> New##ID(const openapi::RoutingContext* context,           \
                                     std::shared_ptr<const ID##Handler> handler) {     \
    return std::make_shared<ID>(context, std::move(handler));                          \
  }                                                                                    \
  extern template class OperationType<ID##Params>;                                     \
  extern template std::shared_ptr<const ID##Handler> NotImplementedHandler<ID##Params>();
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION

}  // namespace tandor::orvex_lumatrix_interfaces
