#include "restapi/operations/orvex_lumatrix_interfaces/operations.h"

namespace tandor::orvex_lumatrix_interfaces {

std::string NotImplementedMessage(std::string_view operation_id) {
  return "operation orvex_lumatrix_interfaces." + std::string(operation_id) +
         " has not yet been implemented";
}

template <class P>
std::shared_ptr<const OperationHandler<P>> NotImplementedHandler() {
  return std::make_shared<OperationHandlerFunc<P>>([](P) -> std::unique_ptr<openapi::Reply> {
    return std::make_unique<openapi::NotImplementedReply>(NotImplementedMessage(P::kOperationID));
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
  std::unique_ptr<openapi::Reply> reply = Handler->Handle(params);
  if (!reply) return Context->RespondError(w, r, route->Produces(), route.get(), nullptr);
  Context->Respond(w, r, route->Produces(), route.get(), *reply);
}

#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  template class OperationType<ID##Params>;                                            \
  template std::shared_ptr<const OperationHandler<ID##Params>> NotImplementedHandler<ID##Params>();
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION

}  // namespace tandor::orvex_lumatrix_interfaces
