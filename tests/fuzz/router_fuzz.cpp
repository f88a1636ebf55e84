// Path cleaning and route matching over arbitrary method and path bytes ("METHOD path"; without
// a space the whole input is a GET path), through routes built once from the embedded document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
#include "openapi/document.h"
#include "openapi/router.h"
#include "openapi/routing_context.h"
#include "openapi/url_path.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"

#include "tests/fuzz/fuzz_support.h"

namespace {

namespace openapi = tandor::openapi;
namespace http = tandor::http;

// The real registry with every slot at its not-implemented handler, so every operation routes.
const openapi::RoutingContext& Context() {
  // Built on the first call and kept for the whole run. The inner static owns the API object, so
  // the raw context pointer taken from it stays valid after the lambda returns.
  static const openapi::RoutingContext* context = [] {
    auto loaded =
        openapi::ApiDocument::Load(tandor::restapi::SwaggerJSON, tandor::restapi::FlatSwaggerJSON);
    tandor::fuzz::Require(loaded.document != nullptr);
    static std::unique_ptr<tandor::operations::TandorAPI> api =
        tandor::operations::NewTandorAPI(loaded.document);
    api->Init();
    const openapi::RoutingContext* made = api->Context().get();
    // One route per operation: an operation lost while the routes are built would otherwise only
    // look like an unmatched path.
    tandor::fuzz::Require(made->GetRouter().Routes().size() ==
                          loaded.document->Operations().size());
    return made;
  }();
  return *context;
}

// Starts at 1 to step over the leading slash. "/a/b" gives "a" and "b", "/a/" gives "a" and an
// empty segment, and "/" gives one empty segment. The results are views into path, which must
// outlive them.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t start = 1; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Changes ASCII letters only, whatever the locale; other bytes of an arbitrary method pass through
// as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void CheckClean(std::string_view path) {
  std::string storage;
  // The result is a view, so storage has to live as long as clean is read.
  const std::string_view clean = openapi::CleanPath(path, storage);
  tandor::fuzz::Require(openapi::CleanPath(path) == clean);
  tandor::fuzz::Require(!clean.empty());
  tandor::fuzz::Require(clean.find("//") == std::string_view::npos);
  tandor::fuzz::Require(clean == "/" || !clean.ends_with('/'));
  tandor::fuzz::Require(openapi::CleanPath(clean) == clean);
  // Cleaning may not lengthen a path. The one exception is ".", which is also the only result
  // these checks leave open for an empty path.
  tandor::fuzz::Require(clean.size() <= path.size() || clean == ".");
  // A relative path such as "../a" may keep its dots, so the segment checks below apply to rooted
  // paths only.
  if (!path.starts_with('/')) return;
  tandor::fuzz::Require(clean.starts_with('/'));
  if (clean == "/") return;
  for (std::string_view segment : Segments(clean))
    tandor::fuzz::Require(segment != "." && segment != "..");
}

void CheckRoute(std::string_view method, std::string_view path) {
  const openapi::Router& router = Context().GetRouter();
  openapi::Router::Match match = router.Lookup(method, path);
  const std::string clean = openapi::CleanPath(path);
  if (!match.route) {
    // Every method offered instead does route the same path.
    for (const std::string& other : match.allowed) {
      // The method is compared in upper case because Lookup is expected to ignore its case, as the
      // check on route.method below also shows.
      tandor::fuzz::Require(other != Upper(method));
      tandor::fuzz::Require(router.Lookup(other, path).route.has_value());
    }
    return;
  }
  tandor::fuzz::Require(match.allowed.empty());
  const openapi::Route& route = match.route->RouteData();
  tandor::fuzz::Require(route.method == Upper(method));
  tandor::fuzz::Require(match.route->Params().size() == route.param_names.size());
  tandor::fuzz::Require(Segments(route.path_template).size() == Segments(clean).size());

  // Matching the cleaned path, or through the context, gives the same route and values.
  openapi::Router::Match again = router.Lookup(method, clean);
  // Addresses are compared, so both lookups must reach the same Route object and not merely an
  // equal one.
  tandor::fuzz::Require(again.route && &again.route->RouteData() == &route);
  tandor::fuzz::Require(again.route->Params() == match.route->Params());
  http::Request request;
  request.method = std::string(method);
  request.path = std::string(path);
  openapi::RouteLookup looked_up = Context().RouteInfo(request);
  tandor::fuzz::Require(looked_up && &looked_up->RouteData() == &route);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view method = "GET";
  std::string_view path = input;
  // Only the first space separates: "PUT /a b" gives the method "PUT" and the path "/a b".
  if (size_t space = input.find(' '); space != std::string_view::npos) {
    method = input.substr(0, space);
    path = input.substr(space + 1);
  }
  CheckClean(path);
  // Input with a bad escape may be refused. Decoding can only shorten, as "%41" becomes the single
  // byte "A".
  if (std::optional<std::string> decoded = openapi::PathUnescape(path)) {
    tandor::fuzz::Require(decoded->size() <= path.size());
  }
  CheckRoute(method, path);
  return 0;
}
