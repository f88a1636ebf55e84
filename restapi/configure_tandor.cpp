/*
 * Completes the API registry and builds the root handler from it. Shared fields are overwritten,
 * but operation slots are filled only when empty, so handlers have to be installed before
 * configureAPI runs.
 */
#include "restapi/configure_tandor.h"

#include <memory>

#include "openapi/body.h"
#include "openapi/serve_error.h"

namespace tandor::restapi {

namespace oli = orvex_lumatrix_interfaces;

http::HandlerPtr configureAPI(operations::TandorAPI& api) {
  api.ServeError = openapi::ServeError;
  api.UseSwaggerUI();
  api.JSONConsumer = std::make_shared<openapi::JsonBodyReader>();
  api.JSONProducer = std::make_shared<openapi::JsonBodyWriter>();
// Expanded once per catalogue entry, so a new entry gets its fallback handler without an edit
// here.
#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD)        \
  if (!api.OrvexLumatrixInterfaces##ID##Handler) {                                            \
    api.OrvexLumatrixInterfaces##ID##Handler = oli::NotImplementedHandler<oli::ID##Params>(); \
  }
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION
  api.PreServerShutdown = [] {};
  api.ServerShutdown = [] {};
  return api.Serve(setupMiddlewares);
}

http::HandlerPtr setupMiddlewares(http::HandlerPtr handler) { return handler; }

}  // namespace tandor::restapi
