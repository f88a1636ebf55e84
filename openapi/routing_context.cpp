/*
 * Takes a request from its route to its reply: finds the route, checks body type and Accept header
 * before binding, and picks the format and writer of the answer. The router and the default reply
 * type are filled together on first use, so code that needs either goes through GetRouter. Respond
 * and RespondError both choose the media type with ResponseFormat, and Respond turns to
 * RespondError when it finds no writer.
 */
#include "openapi/routing_context.h"

#include "openapi/media_type.h"
#include "openapi/trace.h"
#include "openapi/url_path.h"

namespace tandor::openapi {

// The document is shared, but the registry is only referenced and must outlive the context.
RoutingContext::RoutingContext(std::shared_ptr<const ApiDocument> document,
                               const Registry& registry)
    : document_(std::move(document)), registry_(registry) {
  // The trace switches are read here, once, before any route is built or request served.
  TraceEnabled();
}

const Router& RoutingContext::GetRouter() const {
  // Concurrent first callers wait here until both members are set. If the build throws, the flag
  // stays unset and the next call tries again.
  std::call_once(router_once_, [this] {
    router_ = std::make_unique<Router>(*document_, registry_);
    default_produces_ = registry_.DefaultProduces();
  });
  return *router_;
}

const std::string& RoutingContext::DefaultProduces() const {
  // Called for its effect: default_produces_ is empty until the routes are built.
  GetRouter();
  return default_produces_;
}

RouteLookup RoutingContext::RouteInfo(const http::Request& request) const {
  // The cast gives null for no attachment and for one of another type, so both lead to a lookup.
  if (const auto* attached = dynamic_cast<const MatchedRoute*>(request.attachment)) {
    return RouteLookup(attached);
  }
  Router::Match match = GetRouter().Lookup(request.method, request.path);
  if (!match.route) return RouteLookup();
  return RouteLookup(std::move(*match.route));
}

ErrorPtr RoutingContext::BindValidRequest(const http::Request& request, const MatchedRoute& route,
                                          RequestBinder* binder) const {
  std::vector<ErrorPtr> failures;
  std::string body_media_type;
  // Without a body the Content-Type header is not looked at and no reader is set.
  if (request.HasBody()) {
    ContentTypeResult content_type = RequestContentType(request.headers);
    if (content_type.error) {
      failures.push_back(std::move(content_type.error));
    } else if (!MediaTypeAccepted(route.Consumes(), content_type.media_type)) {
      std::string message = "unsupported media type " + Quote(content_type.media_type) + ", only " +
                            FormatList(route.Consumes()) + " are allowed";
      failures.push_back(std::make_unique<ValidationFailure>(415, "Content-Type", "header",
                                                             content_type.media_type,
                                                             route.Consumes(), std::move(message)));
    } else if (auto it = route.Consumers().find(content_type.media_type);
               it == route.Consumers().end()) {
      // The operation accepts the type but has no reader for it, which is a fault of the setup and
      // not of the client, hence 500 and not 415.
      failures.push_back(std::make_unique<CodedError>(
          500, "no consumer registered for " + content_type.media_type));
    } else {
      // A plain pointer; the route's reader map keeps the ownership.
      route.SetConsumer(it->second.get());
      body_media_type = std::move(content_type.media_type);
    }
  }

  if (failures.empty()) {
    // Without a produces list any reply format will do.
    if (route.Produces().empty() && body_media_type.empty()) body_media_type = "*/*";
    // The body's own type is the fallback when no offer fits. A 406 therefore arises for a request
    // without a body on a route that has a produces list. The picker views this string, so it must
    // not change from here on.
    OfferPicker picker(request.headers, body_media_type);
    for (const std::string& offer : route.Produces()) picker.Offer(offer);
    picker.TraceOutcome("the acceptable reply");
    if (picker.Best().empty()) {
      std::string message = "unsupported media type requested, only " +
                            FormatList(route.Produces()) + " are available";
      failures.push_back(std::make_unique<ValidationFailure>(
          406, "Accept", "header", std::string(request.headers.Get("Accept")), route.Produces(),
          std::move(message)));
    }
  }

  // The binder runs only after all checks have passed, so it can count on the reader being set
  // when there is a body.
  if (failures.empty() && binder != nullptr) return binder->BindRequest(request, route);
  return ListOf(std::move(failures));
}

std::string_view RoutingContext::ResponseFormat(const http::Request& request,
                                                const std::vector<std::string>& produces) const {
  // The default producer goes last so that more specific ones take precedence.
  const std::string& default_produces = DefaultProduces();
  // With an empty default, an empty result tells the caller that nothing offered was acceptable.
  OfferPicker picker(request.headers, "");
  for (const std::string& media_type : produces) {
    if (media_type != default_produces) picker.Offer(media_type);
  }
  // Offered even when produces does not list it. For produces "application/json", "text/csv" and
  // default "application/json", the offers are "text/csv", then "application/json".
  picker.Offer(default_produces);
  picker.TraceOutcome("the reply format");
  return picker.Best();
}

void RoutingContext::Respond(http::ResponseWriter& w, const http::Request& request,
                             const std::vector<std::string>& produces, const MatchedRoute* route,
                             const Reply& reply) const {
  const std::string_view format = ResponseFormat(request, produces);
  w.Header().Set("Content-Type", format);

  const BodyWriter* producer = nullptr;
  if (route != nullptr) {
    // The format is the offer as written and may carry parameters, while the writers are keyed
    // without them.
    auto it = route->Producers().find(StripParameters(format));
    if (it != route->Producers().end()) producer = it->second.get();
  }
  // Declared out here to hold a reference to the writer after the producers map below is gone.
  BodyWriterPtr fallback;
  // Reached with a null route, and also when the route has no writer for the format, as with an
  // empty one.
  if (producer == nullptr) {
    const std::string& default_produces = DefaultProduces();
    auto producers = registry_.ProducersFor({std::string(StripParameters(default_produces))});
    if (auto it = producers.find(default_produces); it != producers.end()) {
      fallback = it->second;
      producer = fallback.get();
    }
  }
  if (producer == nullptr) {
    if (TraceEnabled()) Trace("no producer for %.*s", int(format.size()), format.data());
    CodedError error(500, "can't find a producer for " + std::string(format));
    // RespondError does not call Respond, so a missing writer cannot loop. The error is a local,
    // valid only during this call.
    return RespondError(w, request, produces, route, &error);
  }
  reply.WriteResponse(w, producer);
}

void RoutingContext::RespondError(http::ResponseWriter& w, const http::Request& request,
                                  const std::vector<std::string>& produces,
                                  const MatchedRoute* route, const Error* error) const {
  const std::string_view format = ResponseFormat(request, produces);
  // An error is sent even when the client accepts none of the formats, so an empty choice still
  // needs a type.
  w.Header().Set("Content-Type", format.empty() ? std::string_view("application/json") : format);
  registry_.ServeErrorFor(route != nullptr ? route->OperationId() : "")(w, request, error);
}

void RoutingContext::RespondNotFound(http::ResponseWriter& w, const http::Request& request) const {
  // The path as sent, but never bytes that would make the body invalid UTF-8.
  CodedError error(404, "path " + PercentEncodeInvalidUtf8(request.path) + " was not found");
  RespondError(w, request, document_->Produces(), nullptr, &error);
}

}  // namespace tandor::openapi
