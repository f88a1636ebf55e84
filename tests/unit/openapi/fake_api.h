#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/api/handler.h"
#include "openapi/body.h"
#include "openapi/document.h"
#include "openapi/error.h"
#include "openapi/formats.h"
#include "openapi/registry.h"
#include "openapi/reply.h"
#include "openapi/routing_context.h"
#include "openapi/serve_error.h"

// A small registry over an inline API document whose operations run the real request pipeline:
// route lookup, request checks, a binder that reads the path parameters, a not-implemented reply.
namespace tandor::openapi::testing {

inline constexpr char kYang[] = "application/yang-data+json";

struct PathItem {
  std::string path;
  std::vector<std::string> methods;  // lower case, as the document writes them
};

// An OpenAPI 2.0 document with the given paths and the document-wide media type lists.
inline std::string DocumentJson(const std::string& title, const std::vector<PathItem>& paths) {
  std::string out = R"({"swagger":"2.0","info":{"title":")" + title +
                    R"(","version":"1"},"consumes":[")" + kYang + R"("],"produces":[")" + kYang +
                    R"("],"paths":{)";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + paths[i].path + "\":{";
    for (size_t m = 0; m < paths[i].methods.size(); ++m) {
      if (m > 0) out += ',';
      out += '"' + paths[i].methods[m] + R"(":{"responses":{"200":{"description":"ok"}}})";
    }
    out += '}';
  }
  return out + "}}";
}

// The shapes of the real API: a container with four methods, a list POST, an entry by {index},
// an entry by {name} and a two-placeholder template.
inline std::vector<PathItem> CompactPaths() {
  return {
      {"/data/lumatrix-interfaces/", {"get", "put", "post", "delete"}},
      {"/data/lumatrix-interfaces/logical-interface/", {"post"}},
      {"/data/lumatrix-interfaces/logical-interface={index}/", {"get", "put", "delete"}},
      {"/data/lumatrix-interfaces/physical-interface={name}/", {"get", "put", "delete"}},
      {"/data/lumatrix-interfaces/routes/", {"get", "put", "post", "delete"}},
      {"/data/lumatrix-interfaces/routes/ipv4-static-route={destination}/next-hop={index}/",
       {"get", "put", "delete"}},
  };
}

inline std::shared_ptr<const ApiDocument> LoadDocument(const std::string& json) {
  ApiDocument::LoadResult loaded = ApiDocument::Load(json, json);
  if (!loaded.document) std::abort();
  return loaded.document;
}

// What the last bound request looked like.
struct Observed {
  std::string path_template;
  PathParams params;
  bool consumer_selected = false;
  const FormatRegistry* formats = nullptr;
};

// Reads the path parameters; an "index" must be a decimal integer.
class ParamsBinder final : public RequestBinder {
 public:
  explicit ParamsBinder(Observed* observed) : observed_(observed) {}
  ErrorPtr BindRequest(const http::Request&, const MatchedRoute& route) override {
    if (observed_ != nullptr) {
      *observed_ = {route.PathTemplate(), route.Params(), route.Consumer() != nullptr,
                    &route.Formats()};
    }
    std::optional<std::string_view> index = route.Param("index");
    if (!index) return nullptr;
    std::string text(*index);
    char* end = nullptr;
    std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0') return nullptr;
    std::vector<ErrorPtr> failures;
    failures.push_back(InvalidTypeFailure("index", "path", "int64", text));
    return ListOf(std::move(failures));
  }

 private:
  Observed* observed_;
};

// An operation type: checks and binds the request, then answers 501 with its name.
class FakeOperation final : public http::Handler {
 public:
  // Refers to the context without owning it: the context's routes own this handler.
  FakeOperation(const RoutingContext& context, std::string name, Observed* observed)
      : context_(&context),
        reply_("operation " + name + " has not yet been implemented"),
        observed_(observed) {}

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    RouteLookup route = context_->RouteInfo(r);
    ParamsBinder binder(observed_);
    if (ErrorPtr error = context_->BindValidRequest(r, *route, &binder)) {
      return context_->RespondError(w, r, route->Produces(), route.get(), error.get());
    }
    context_->Respond(w, r, route->Produces(), route.get(), reply_);
  }

 private:
  const RoutingContext* context_;
  NotImplementedReply reply_;
  Observed* observed_;
};

class FakeRegistry final : public Registry {
 public:
  // Every operation of the document gets a handler except the "METHOD /path" keys in `without`.
  explicit FakeRegistry(std::shared_ptr<const ApiDocument> document,
                        const std::set<std::string>& without = {}, Observed* observed = nullptr)
      : context_(std::make_shared<RoutingContext>(document, *this)) {
    for (const OperationSpec& op : document->Operations()) {
      std::string key = op.method + " " + CleanPath(op.path);
      if (without.count(key) == 0) {
        handlers_[key] = std::make_shared<FakeOperation>(*context_, key, observed);
      }
    }
  }

  std::shared_ptr<const RoutingContext> Context() const { return context_; }

  std::map<std::string, BodyReaderPtr> ConsumersFor(
      const std::vector<std::string>& media_types) const override {
    std::map<std::string, BodyReaderPtr> out;
    for (const auto& m : media_types) {
      if (m == kYang) out[m] = std::make_shared<JsonBodyReader>();
    }
    return out;
  }
  std::map<std::string, BodyWriterPtr> ProducersFor(
      const std::vector<std::string>& media_types) const override {
    std::map<std::string, BodyWriterPtr> out;
    for (const auto& m : media_types) {
      if (m == kYang) out[m] = std::make_shared<JsonBodyWriter>();
    }
    return out;
  }
  std::string DefaultConsumes() const override { return "application/json"; }
  std::string DefaultProduces() const override { return "application/json"; }
  http::HandlerPtr HandlerFor(std::string_view method, std::string_view path) const override {
    auto it = handlers_.find(std::string(method) + " " + std::string(path));
    return it == handlers_.end() ? nullptr : it->second;
  }
  ServeErrorFn ServeErrorFor(std::string_view) const override { return ServeError; }
  const FormatRegistry& Formats() const override { return formats_; }

 private:
  static std::string CleanPath(const std::string& path) {
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  }

  std::shared_ptr<RoutingContext> context_;
  std::map<std::string, http::HandlerPtr> handlers_;
  FormatRegistry formats_;
};

}  // namespace tandor::openapi::testing
