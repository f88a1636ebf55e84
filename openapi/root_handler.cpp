/*
 * Builds the chain of handlers a request passes through: two fixed pages, then route matching,
 * then the matched operation's own handler. Each layer either answers or hands the request to the
 * one it was constructed with, so RootHandler assembles the chain from the innermost layer
 * outwards. The router layer attaches its match to the request and the executor reads it back
 * through RouteInfo, so a wrapper placed between them can see the route too.
 */
#include "openapi/root_handler.h"

#include <string>

#include "openapi/docs_page.h"
#include "openapi/url_path.h"

namespace tandor::openapi {

namespace {

constexpr std::string_view kSpecPath = "/swagger.json";

// Answers one exact decoded path with fixed bytes; passes every other request on.
class FixedPageHandler final : public http::Handler {
 public:
  FixedPageHandler(std::string path, std::string content_type, std::string body,
                   http::HandlerPtr next)
      : path_(std::move(path)),
        content_type_(std::move(content_type)),
        body_(std::move(body)),
        next_(std::move(next)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    // The method is not tested, so a POST to this path gets the page as well.
    if (!PathUnescapesTo(r.path, path_)) return next_->ServeHTTP(w, r);
    w.Header().Set("Content-Type", content_type_);
    w.WriteHeader(200);
    w.WriteStatic(body_);  // the handler, and so the body, lives as long as the server
  }

 private:
  std::string path_;
  std::string content_type_;
  std::string body_;
  http::HandlerPtr next_;
};

class RouterLayer final : public http::Handler {
 public:
  RouterLayer(std::shared_ptr<const RoutingContext> context, http::HandlerPtr next)
      : context_(std::move(context)), next_(std::move(next)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    Router::Match match = context_->GetRouter().Lookup(r.method, r.path);
    if (match.route) {
      // Declared after match and so destroyed before it: the attached route stays valid for as
      // long as next_ runs.
      AttachGuard guard(r, *match.route);
      return next_->ServeHTTP(w, r);
    }
    // No methods at all means the path itself is unknown. A path with only a GET route, asked for
    // with POST, leaves "GET" here and goes on to the 405.
    if (match.allowed.empty()) return context_->RespondNotFound(w, r);
    MethodNotAllowedError error(r.method, std::move(match.allowed));
    context_->RespondError(w, r, context_->Document().Produces(), nullptr, &error);
  }

 private:
  std::shared_ptr<const RoutingContext> context_;
  http::HandlerPtr next_;
};

class Executor final : public http::Handler {
 public:
  explicit Executor(std::shared_ptr<const RoutingContext> context) : context_(std::move(context)) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    RouteLookup route = context_->RouteInfo(r);
    // Reached without the router layer and nothing matches: answer as the router would.
    if (!route) return context_->RespondNotFound(w, r);
    // Attaches the route again because RouteInfo may have just looked it up, in which case the
    // request does not carry it yet.
    AttachGuard guard(r, *route);
    route->Handler()->ServeHTTP(w, r);
  }

 private:
  std::shared_ptr<const RoutingContext> context_;
};

}  // namespace

http::HandlerPtr SpecHandler(const ApiDocument& document, http::HandlerPtr next) {
  return std::make_shared<FixedPageHandler>(std::string(kSpecPath), "application/json",
                                            document.Raw(), std::move(next));
}

http::HandlerPtr DocsHandler(const ApiDocument& document, DocsPage page, http::HandlerPtr next) {
  const std::string& base = document.BasePath();
  // A base of "/api" gives "/api/docs". A base of "/" joins to a doubled slash, hence the
  // cleaning.
  std::string path = CleanPath((base.empty() ? std::string("/") : base) + "/docs");
  std::string body = page == DocsPage::kExplorer ? RenderExplorerPage(document.Title(), kSpecPath)
                                                 : RenderReferencePage(document.Title(), kSpecPath);
  return std::make_shared<FixedPageHandler>(std::move(path), "text/html; charset=utf-8",
                                            std::move(body), std::move(next));
}

http::HandlerPtr RouterHandler(std::shared_ptr<const RoutingContext> context,
                               http::HandlerPtr next) {
  // Forces the routes to be built here instead of during the first request; it must come before
  // context is moved from.
  context->GetRouter();
  return std::make_shared<RouterLayer>(std::move(context), std::move(next));
}

http::HandlerPtr OperationExecutor(std::shared_ptr<const RoutingContext> context) {
  return std::make_shared<Executor>(std::move(context));
}

http::HandlerPtr RootHandler(std::shared_ptr<const RoutingContext> context, DocsPage page,
                             const HandlerWrapper& wrapper) {
  http::HandlerPtr executor = OperationExecutor(context);
  // An empty wrapper is skipped, since calling an empty std::function throws.
  if (wrapper) executor = wrapper(std::move(executor));
  const ApiDocument& document = context->Document();
  http::HandlerPtr router = RouterHandler(context, std::move(executor));
  // Both pages sit outside the router, so they win over an operation with the same path.
  return SpecHandler(document, DocsHandler(document, page, std::move(router)));
}

}  // namespace tandor::openapi
