/*
 * Turns the document's operations into a trie keyed by path segment and walks it to find the route
 * of a request. The constructor fills one Route per operation that has a handler, and Insert hangs
 * it on the node where its template ends. Nodes hold plain pointers to routes that routes_ owns.
 * Lookup walks the trie once for a route with the request's method and, failing that, a second
 * time to collect the methods the path does have.
 */
#include "openapi/router.h"

#include <array>

#include "openapi/media_type.h"
#include "openapi/trace.h"
#include "openapi/url_path.h"
#include "text/ascii.h"
#include "text/escape.h"

namespace tandor::openapi {

namespace {

// More placeholders than this in one template are not routed (the API has at most two).
constexpr size_t kMaxParams = PathParams::kCapacity;

// Lets Lookup skip the upper-cased copy when the method already has no lower-case letters.
bool HasLower(std::string_view s) {
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

std::vector<std::string> WithoutParameters(const std::vector<std::string>& media_types) {
  std::vector<std::string> out;
  out.reserve(media_types.size());
  for (const auto& m : media_types) out.emplace_back(StripParameters(m));
  return out;
}

// A template segment: literal text, or prefix, one placeholder and suffix.
struct SegmentPattern {
  bool is_param = false;
  std::string_view text;  // the whole segment, or the prefix
  std::string_view name;
  std::string_view suffix;
};

// "v{id}.json" gives prefix "v", name "id" and suffix ".json". A segment without a complete pair
// of braces, such as "{id", is literal text. The views point into the caller's template.
SegmentPattern ParseSegment(std::string_view segment) {
  size_t open = segment.find('{');
  size_t close = open == std::string_view::npos ? open : segment.find('}', open);
  if (close == std::string_view::npos) return {false, segment, {}, {}};
  return {true, segment.substr(0, open), segment.substr(open + 1, close - open - 1),
          segment.substr(close + 1)};
}

// Splits off the first segment of a cleaned path without its leading slash.
struct Split {
  std::string_view segment;
  std::string_view rest;
  // Kept apart from an empty rest: "pets/" splits into "pets" with last false, and then one more,
  // empty segment.
  bool last;
};
Split NextSegment(std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {path, {}, true};
  return {path.substr(0, slash), path.substr(slash + 1), false};
}

}  // namespace

struct Router::Node {
  struct Literal {
    std::string text;
    std::unique_ptr<Node> child;
  };
  struct Param {
    std::string prefix;
    std::string suffix;
    std::string name;
    std::unique_ptr<Node> child;
  };
  std::vector<Literal> literals;
  std::vector<Param> params;
  std::vector<const Route*> routes;  // routes whose template ends here, one per method
};

// Depth-first walk of every node that matches a path; the visitor stops it by returning true.
struct Router::Matcher {
  // The first depth entries are the placeholder values of the branch being walked, left to right,
  // as views into the path.
  std::array<std::string_view, kMaxParams> captures{};
  size_t depth = 0;

  // Literals are tried before placeholders, so "/pets/mine" prefers its own template to
  // "/pets/{id}". When a branch ends without the visitor stopping, the walk backs up and tries the
  // next one.
  template <typename Visitor>
  bool Walk(const Node& node, std::string_view rest, bool at_end, Visitor& visit) {
    if (at_end) return visit(node, *this);
    Split split = NextSegment(rest);
    for (const auto& literal : node.literals) {
      if (literal.text == split.segment && Walk(*literal.child, split.rest, split.last, visit)) {
        return true;
      }
    }
    for (const auto& param : node.params) {
      std::string_view s = split.segment;
      // The size test keeps prefix and suffix from overlapping: "aba" must not match prefix "ab"
      // with suffix "ba", and the length computed below would wrap around. Equal sizes pass and
      // capture an empty value.
      if (s.size() < param.prefix.size() + param.suffix.size() || !s.starts_with(param.prefix) ||
          !s.ends_with(param.suffix)) {
        continue;
      }
      // Cannot run past the array, because Insert refuses templates with more than kMaxParams
      // placeholders before it adds any node.
      captures[depth++] =
          s.substr(param.prefix.size(), s.size() - param.prefix.size() - param.suffix.size());
      bool stop = Walk(*param.child, split.rest, split.last, visit);
      // Frees the slot so that a sibling branch writes its own value there.
      --depth;
      if (stop) return true;
    }
    return false;
  }
};

Router::Router(const ApiDocument& document, const Registry& registry)
    : root_(std::make_unique<Node>()) {
  const std::string& base = document.BasePath();
  for (const OperationSpec& operation : document.Operations()) {
    std::string key = CleanPath(operation.path);
    std::string method = operation.method;  // upper case already: the document loader's
    // Handlers are looked up by the template without the base path, which is added only to the
    // route's own template below.
    http::HandlerPtr handler = registry.HandlerFor(method, key);
    if (!handler) {
      if (TraceEnabled()) Trace("no handler for %s %s: not routed", method.c_str(), key.c_str());
      continue;
    }
    auto route = std::make_unique<Route>();
    // Points into the document, which must therefore outlive the router; the same holds for the
    // registry's formats below.
    route->operation = &operation;
    route->method = std::move(method);
    route->path_template = base.empty() || base == "/" ? key : CleanPath(base + "/" + key);
    route->consumes = WithoutParameters(operation.consumes);
    route->produces = WithoutParameters(operation.produces);
    route->consumers = registry.ConsumersFor(route->consumes);
    auto producers = registry.ProducersFor(route->produces);
    route->producers.insert(producers.begin(), producers.end());
    route->handler = std::move(handler);
    route->formats = &registry.Formats();
    // Insert stores the address of the heap object, which moving the unique_ptr does not change.
    // When it returns false no node refers to the route, so it can be dropped.
    if (Insert(*route)) routes_.push_back(std::move(route));
  }
}

Router::~Router() = default;

bool Router::Insert(Route& route) {
  std::string_view rest = route.path_template;
  if (!rest.starts_with('/')) {
    if (TraceEnabled()) Trace("template %s is not rooted: not routed", route.path_template.c_str());
    return false;
  }
  rest.remove_prefix(1);
  std::vector<SegmentPattern> patterns;
  // The template "/" has nothing left here, so it yields no patterns and its route lands on the
  // root node.
  for (bool at_end = rest.empty(); !at_end;) {
    Split split = NextSegment(rest);
    patterns.push_back(ParseSegment(split.segment));
    if (patterns.back().is_param) route.param_names.emplace_back(patterns.back().name);
    rest = split.rest;
    at_end = split.last;
  }
  if (route.param_names.size() > kMaxParams) {
    if (TraceEnabled()) Trace("template %s has too many placeholders", route.path_template.c_str());
    return false;
  }

  Node* node = root_.get();
  for (const SegmentPattern& pattern : patterns) {
    Node* next = nullptr;
    if (!pattern.is_param) {
      for (auto& literal : node->literals) {
        if (literal.text == pattern.text) next = literal.child.get();
      }
      if (!next) {
        node->literals.push_back({std::string(pattern.text), std::make_unique<Node>()});
        next = node->literals.back().child.get();
      }
    } else {
      for (auto& param : node->params) {
        // The name is part of the key, so "/a/{id}" and "/a/{name}" become separate branches. For
        // a method both have, Lookup takes the one inserted first.
        if (param.prefix == pattern.text && param.suffix == pattern.suffix &&
            param.name == pattern.name) {
          next = param.child.get();
        }
      }
      if (!next) {
        node->params.push_back({std::string(pattern.text), std::string(pattern.suffix),
                                std::string(pattern.name), std::make_unique<Node>()});
        next = node->params.back().child.get();
      }
    }
    node = next;
  }
  for (const Route* existing : node->routes) {
    // The first operation with a given method and template wins.
    if (existing->method == route.method) {
      if (TraceEnabled()) {
        Trace("duplicate route %s %s ignored", route.method.c_str(), route.path_template.c_str());
      }
      return false;
    }
  }
  node->routes.push_back(&route);
  if (TraceEnabled()) Trace("route %s %s", route.method.c_str(), route.path_template.c_str());
  return true;
}

Router::Match Router::Lookup(std::string_view method, std::string_view escaped_path) const {
  // Backs the view named upper, so it has to live until the end of the function; clean_storage
  // does the same for path.
  std::string upper_storage;
  std::string_view upper = method;
  if (HasLower(method)) {
    upper_storage = text::AsciiUppered(method);
    upper = upper_storage;
  }
  std::string clean_storage;
  std::string_view path = CleanPath(escaped_path, clean_storage);
  Match result;
  if (!path.starts_with('/')) return result;
  path.remove_prefix(1);

  Matcher matcher;
  auto find_method = [&](const Node& node, const Matcher& m) {
    for (const Route* route : node.routes) {
      // A node without this method does not end the search. With only GET on "/pets/mine" and
      // DELETE on "/pets/{id}", a DELETE of "/pets/mine" reaches the second with id "mine".
      if (route->method != upper) continue;
      PathParams params;
      // Insert recorded the names in segment order, one per placeholder, so name i belongs to
      // capture i.
      for (size_t i = 0; i < route->param_names.size(); ++i) {
        params.AddEscaped(route->param_names[i], m.captures[i]);
      }
      result.route.emplace(*route, std::move(params));
      return true;
    }
    return false;
  };
  if (matcher.Walk(*root_, path, path.empty(), find_method)) {
    if (TraceEnabled()) {
      Trace("matched %s %s to %s", text::Escaped(upper).c_str(),
            text::Escaped(escaped_path).c_str(), result.route->PathTemplate().c_str());
    }
    return result;
  }
  // Returns false throughout so that the walk visits every matching node. Different templates can
  // match one path with the same method, hence the check for duplicates.
  auto collect_methods = [&](const Node& node, const Matcher&) {
    for (const Route* route : node.routes) {
      bool known = false;
      for (const auto& m : result.allowed) known = known || m == route->method;
      if (!known) result.allowed.push_back(route->method);
    }
    return false;
  };
  // The matcher can be reused because each capture was popped again, leaving depth at 0.
  matcher.Walk(*root_, path, path.empty(), collect_methods);
  if (TraceEnabled()) {
    Trace("no route for %s %s (%zu other methods)", text::Escaped(upper).c_str(),
          text::Escaped(escaped_path).c_str(), result.allowed.size());
  }
  return result;
}

}  // namespace tandor::openapi
