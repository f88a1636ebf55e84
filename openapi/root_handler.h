#pragma once

#include <functional>
#include <memory>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "openapi/routing_context.h"

namespace tandor::openapi {

// Wraps the operation executor (it sees only requests that matched a route).
using HandlerWrapper = std::function<http::HandlerPtr(http::HandlerPtr)>;

enum class DocsPage { kReference, kExplorer };

// Answers "/swagger.json" (any method) with the document as written; passes everything else on.
http::HandlerPtr SpecHandler(const ApiDocument& document, http::HandlerPtr next);
// Answers /docs (the base path joined with "docs") with the page, rendered once here.
http::HandlerPtr DocsHandler(const ApiDocument& document, DocsPage page, http::HandlerPtr next);
// Matches the request, attaches the MatchedRoute while next runs; answers 404 and 405 itself.
http::HandlerPtr RouterHandler(std::shared_ptr<const RoutingContext> context,
                               http::HandlerPtr next);
// Calls the handler of the request's MatchedRoute.
http::HandlerPtr OperationExecutor(std::shared_ptr<const RoutingContext> context);

// document endpoint -> documentation page -> router -> wrapper(executor). Builds the routes now.
http::HandlerPtr RootHandler(std::shared_ptr<const RoutingContext> context, DocsPage page,
                             const HandlerWrapper& wrapper);

}  // namespace tandor::openapi
