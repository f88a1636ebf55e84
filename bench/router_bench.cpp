/*
 * Times the root handler and the bare router against a made-up API with as many routes as the
 * served one. SixtyOperations lists the paths, and SharedFixture turns them once into a document,
 * a registry and a root handler that the cases share. ServeLoop sends one prepared request
 * repeatedly and compares the status, so each case names the outcome it measures: 501, 404 or 405.
 * The last case skips the root handler and asks the router directly.
 */
#include <benchmark/benchmark.h>

#include "openapi/root_handler.h"
#include "tests/unit/openapi/fake_api.h"

namespace tandor::openapi {
namespace {

using testing::PathItem;

// Nineteen templates and sixty operations, the shape of the served API.
std::vector<PathItem> SixtyOperations() {
  const std::vector<std::string> all = {"get", "put", "post", "delete"};
  const std::vector<std::string> entry = {"get", "put", "delete"};
  const std::vector<std::string> post = {"post"};
  const std::string base = "/data/lumatrix-interfaces";
  const std::string logical = base + "/logical-interface={index}";
  const std::string physical = base + "/physical-interface={name}";
  const std::string route = base + "/routes/ipv4-static-route={destination}";
  // The sum: 11 paths with four methods, 4 with three and 4 with post alone make 44 + 12 + 4 = 60
  // operations on 19 paths.
  return {
      {base + "/", all},
      {base + "/logical-interface/", post},
      {logical + "/", entry},
      {logical + "/id/", all},
      {logical + "/properties/", all},
      {logical + "/properties/ipv4/", all},
      {logical + "/state/", all},
      {base + "/physical-interface/", post},
      {physical + "/", entry},
      {physical + "/id/", all},
      {physical + "/properties/", all},
      {physical + "/properties/ethernet/", all},
      {physical + "/properties/management/", all},
      {physical + "/state/", all},
      {base + "/routes/", all},
      {base + "/routes/ipv4-static-route/", post},
      {route + "/", entry},
      {route + "/next-hop/", post},
      {route + "/next-hop={index}/", entry},
  };
}

// The member order matters: the registry is built from the document and the root from the
// registry's context, and members are initialized in the order they are declared.
struct Fixture {
  Fixture()
      : document(testing::LoadDocument(testing::DocumentJson("bench", SixtyOperations()))),
        registry(document),
        root(RootHandler(registry.Context(), DocsPage::kExplorer, nullptr)) {}
  std::shared_ptr<const ApiDocument> document;
  testing::FakeRegistry registry;
  http::HandlerPtr root;
};

const Fixture& SharedFixture() {
  static const Fixture fixture;
  return fixture;
}

void ServeLoop(benchmark::State& state, const char* method, const char* path, int status) {
  // Fetched before the loop, so building the fixture on first use is not timed.
  const Fixture& f = SharedFixture();
  http::Request r;
  r.method = method;
  r.path = path;
  r.target = path;
  for (auto _ : state) {
    http::ResponseWriter w;
    f.root->ServeHTTP(w, r);
    if (w.Status() != status) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(w.BodyBytes().data());
  }
}

void BM_NotImplementedOneParam(benchmark::State& state) {
  ServeLoop(state, "GET", "/data/lumatrix-interfaces/logical-interface=3/properties/ipv4/", 501);
}
BENCHMARK(BM_NotImplementedOneParam);

void BM_NotImplementedTwoParams(benchmark::State& state) {
  // This path lacks the final slash that its template has, and the expected 501 means it must
  // still reach the operation.
  ServeLoop(state, "DELETE",
            "/data/lumatrix-interfaces/routes/ipv4-static-route=10.0.0.0%2F8/next-hop=1", 501);
}
BENCHMARK(BM_NotImplementedTwoParams);

void BM_NotImplementedContainer(benchmark::State& state) {
  ServeLoop(state, "PUT", "/data/lumatrix-interfaces", 501);
}
BENCHMARK(BM_NotImplementedContainer);

void BM_NotFound(benchmark::State& state) {
  ServeLoop(state, "GET", "/data/lumatrix-interfaces/nothing/here", 404);
}
BENCHMARK(BM_NotFound);

void BM_MethodNotAllowed(benchmark::State& state) {
  // The path fits a template but PATCH is none of its methods, which gives 405 where an unknown
  // path gives 404.
  ServeLoop(state, "PATCH", "/data/lumatrix-interfaces/physical-interface=eth0/state/", 405);
}
BENCHMARK(BM_MethodNotAllowed);

void BM_RouterLookupOnly(benchmark::State& state) {
  const Router& router = SharedFixture().registry.Context()->GetRouter();
  for (auto _ : state) {
    Router::Match match =
        router.Lookup("GET", "/data/lumatrix-interfaces/physical-interface=eth0/properties/");
    // The path above must stay one that the fixture serves with GET, because the match's route is
    // dereferenced directly.
    benchmark::DoNotOptimize(match.route->Handler().get());
  }
}
BENCHMARK(BM_RouterLookupOnly);

}  // namespace
}  // namespace tandor::openapi
