#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "openapi/error.h"
#include "openapi/matched_route.h"
#include "openapi/registry.h"
#include "openapi/reply.h"
#include "openapi/router.h"

namespace tandor::openapi {

// Binds the parameters of one request into a parameter record and validates them.
class RequestBinder {
 public:
  virtual ~RequestBinder() = default;
  virtual ErrorPtr BindRequest(const http::Request& request, const MatchedRoute& route) = 0;
};

// The route of a request: the one the router attached, or one looked up on demand and owned here.
class RouteLookup {
 public:
  RouteLookup() = default;
  explicit RouteLookup(const MatchedRoute* attached) : attached_(attached) {}
  explicit RouteLookup(MatchedRoute found) : owned_(std::move(found)) {}

  const MatchedRoute* get() const { return owned_ ? &*owned_ : attached_; }
  explicit operator bool() const { return get() != nullptr; }
  const MatchedRoute& operator*() const { return *get(); }
  const MatchedRoute* operator->() const { return get(); }

 private:
  const MatchedRoute* attached_ = nullptr;
  std::optional<MatchedRoute> owned_;
};

// The per-registry request context: routes requests, checks their media types, binds them and
// writes replies and errors. Created once; read-only while serving. Its routes own the operation
// handlers, so those must refer to the context without owning it (or the two never free).
class RoutingContext {
 public:
  RoutingContext(std::shared_ptr<const ApiDocument> document, const Registry& registry);

  const ApiDocument& Document() const { return *document_; }
  const Registry& Api() const { return registry_; }

  // Builds the routes on first use (the root handler builds them before serving starts).
  const Router& GetRouter() const;

  // The MatchedRoute attached to the request, or the route looked up now; empty when none matches.
  RouteLookup RouteInfo(const http::Request& request) const;

  // Body presence, Content-Type, acceptance, reader selection and Accept negotiation, then the
  // binder (may be null). Check failures come back as a FailureList, the binder's error unchanged.
  ErrorPtr BindValidRequest(const http::Request& request, const MatchedRoute& route,
                            RequestBinder* binder) const;

  // The media type of the reply: produces less the registry's default, then that default. Views
  // produces or the context's copy of the default.
  std::string_view ResponseFormat(const http::Request& request,
                                  const std::vector<std::string>& produces) const;

  // Writes a handler's reply; route may be null only for replies that match no operation.
  void Respond(http::ResponseWriter& w, const http::Request& request,
               const std::vector<std::string>& produces, const MatchedRoute* route,
               const Reply& reply) const;
  // Writes an error through ServeErrorFor of the route's operation id ("" when route is null).
  void RespondError(http::ResponseWriter& w, const http::Request& request,
                    const std::vector<std::string>& produces, const MatchedRoute* route,
                    const Error* error) const;
  // The 404 of a request whose path no route has.
  void RespondNotFound(http::ResponseWriter& w, const http::Request& request) const;

 private:
  std::shared_ptr<const ApiDocument> document_;
  const Registry& registry_;
  // The registry's default producer, read once with the routes since it is asked per reply.
  const std::string& DefaultProduces() const;

  mutable std::once_flag router_once_;
  mutable std::unique_ptr<Router> router_;
  mutable std::string default_produces_;
};

}  // namespace tandor::openapi
