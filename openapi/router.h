#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/document.h"
#include "openapi/matched_route.h"
#include "openapi/registry.h"

namespace tandor::openapi {

// Routes by method and escaped path over a segment trie built once from the document's operations
// that have a handler. Literal segments are matched in place, without allocating.
class Router {
 public:
  Router(const ApiDocument& document, const Registry& registry);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  struct Match {
    std::optional<MatchedRoute> route;
    // Filled only when route is empty: the methods that do have a route for the path.
    std::vector<std::string> allowed;
  };
  // method as sent (upper-cased here); escaped_path uncleaned (cleaned here).
  Match Lookup(std::string_view method, std::string_view escaped_path) const;

  // The routes that Lookup can find.
  const std::vector<std::unique_ptr<Route>>& Routes() const { return routes_; }

 private:
  struct Node;
  struct Matcher;

  // False when the template cannot be routed.
  bool Insert(Route& route);

  std::vector<std::unique_ptr<Route>> routes_;
  std::unique_ptr<Node> root_;
};

}  // namespace tandor::openapi
