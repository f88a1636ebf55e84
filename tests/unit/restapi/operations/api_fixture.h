#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"

// A registry over the real embedded document, driven in-process through its root handler.
namespace tandor::operations::testing {

inline constexpr std::string_view kYang = "application/yang-data+json";

inline std::shared_ptr<const openapi::ApiDocument> EmbeddedDocument() {
  static const std::shared_ptr<const openapi::ApiDocument> document = [] {
    auto loaded = openapi::ApiDocument::Load(restapi::SwaggerJSON, restapi::FlatSwaggerJSON);
    if (!loaded.document) std::abort();
    return loaded.document;
  }();
  return document;
}

// A request as the HTTP layer hands it over; a body gets its Content-Length and the API's type.
inline http::Request MakeRequest(std::string method, std::string path,
                                 std::optional<std::string> body = std::nullopt) {
  http::Request r;
  r.method = std::move(method);
  r.target = path;
  r.path = std::move(path);
  if (body) {
    r.body = std::move(*body);
    r.content_length = static_cast<int64_t>(r.body.size());
    r.headers.Set("Content-Type", kYang);
  }
  return r;
}

inline http::ResponseWriter Call(const http::Handler& root, http::Request r) {
  http::ResponseWriter w;
  root.ServeHTTP(w, r);
  return w;
}

// The request path of a template with index 1, name eth0 and destination 10.0.0.0/8.
inline std::string Concrete(std::string_view path_template) {
  std::string out;
  while (!path_template.empty()) {
    size_t open = path_template.find('{');
    out.append(path_template.substr(0, open));
    if (open == std::string_view::npos) break;
    size_t close = path_template.find('}', open);
    std::string_view name = path_template.substr(open + 1, close - open - 1);
    out += name == "index" ? "1" : name == "name" ? "eth0" : "10.0.0.0%2F8";
    path_template.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace tandor::operations::testing
