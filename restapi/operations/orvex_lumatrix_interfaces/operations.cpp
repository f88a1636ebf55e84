#include "restapi/operations/orvex_lumatrix_interfaces/operations.h"

namespace tandor::orvex_lumatrix_interfaces {

std::string NotImplementedMessage(std::string_view operation_id) {
  return "operation orvex_lumatrix_interfaces." + std::string(operation_id) +
         " has not yet been implemented";
}

namespace {

// Writes a handler's reply; a handler that gave none gets the error reply.
void WriteReply(const openapi::RoutingContext& context, http::ResponseWriter& w,
                const http::Request& r, const openapi::MatchedRoute& route,
                const openapi::Reply* reply) {
  if (reply == nullptr) return context.RespondError(w, r, route.Produces(), &route, nullptr);
  context.Respond(w, r, route.Produces(), &route, *reply);
}

// The handler call of a handler that may wait, with what it needs from the routing that ran on
// the loop: the route as matched, and the bound record. Only the handler runs as the blocking
// pool's job; its reply is written back on the loop, as an inline handler's is.
template <class P>
class HandleCall final : public http::BlockingWork {
 public:
  HandleCall(const OperationType<P>& operation, const openapi::MatchedRoute& route, P params)
      : operation_(operation), route_(route), params_(std::move(params)) {}

  void Run(http::ResponseWriter&, http::Request& r) override {
    // The request may have moved since binding; the handler sees it as routed.
    params_.HTTPRequest = &r;
    openapi::AttachGuard routed(r, route_);
    reply_ = operation_.Call(std::move(params_));
  }
  void Finish(http::ResponseWriter& w, http::Request& r) override {
    openapi::AttachGuard routed(r, route_);
    WriteReply(*operation_.Context, w, r, route_, reply_.get());
  }

 private:
  const OperationType<P>& operation_;  // lives in the routes, as long as the server
  openapi::MatchedRoute route_;
  P params_;
  std::unique_ptr<openapi::Reply> reply_;
};

}  // namespace

// Built in: it answers from its message, so it runs inline.
template <class P>
std::shared_ptr<const OperationHandler<P>> NotImplementedHandler() {
  return std::make_shared<OperationHandlerFunc<P, InlineOperationHandler<P>>>(
      [](P) -> std::unique_ptr<openapi::Reply> {
        return std::make_unique<openapi::NotImplementedReply>(
            NotImplementedMessage(P::kOperationID));
      });
}

template <class P>
void OperationType<P>::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  openapi::RouteLookup route = Context->RouteInfo(r);
  // Only the router's matched requests are meant to get here; answer as it would.
  if (!route) return Context->RespondNotFound(w, r);
  P params;
  if (openapi::ErrorPtr error = Context->BindValidRequest(r, *route, &params)) {
    return Context->RespondError(w, r, route->Produces(), route.get(), error.get());
  }
  if (Handler->MayWait()) {
    return w.Defer(std::make_unique<HandleCall<P>>(*this, *route, std::move(params)), r);
  }
  Answer(w, r, *route, std::move(params));
}

template <class P>
void OperationType<P>::Answer(http::ResponseWriter& w, const http::Request& r,
                              const openapi::MatchedRoute& route, P&& params) const {
  WriteReply(*Context, w, r, route, Call(std::move(params)).get());
}

template <class P>
std::unique_ptr<openapi::Reply> OperationType<P>::Call(P&& params) const {
  return Handler->Handle(std::move(params));
}

#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  template class OperationType<ID##Params>;                                            \
  template std::shared_ptr<const OperationHandler<ID##Params>> NotImplementedHandler<ID##Params>();
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION

}  // namespace tandor::orvex_lumatrix_interfaces
