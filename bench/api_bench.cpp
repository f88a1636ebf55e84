// Routing, request checks, binding and the reply through the real root handler, in-process.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/allocation_count.h"
#include "http/api/handler.h"
#include "openapi/document.h"
#include "restapi/configure_tandor.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/orvex_lumatrix_interfaces/responses.h"
#include "restapi/operations/tandor_api.h"

namespace {

namespace oli = tandor::orvex_lumatrix_interfaces;
using tandor::http::Request;
using tandor::http::ResponseWriter;

// The registry as the entry point configures it; it lives for the whole run.
const tandor::http::Handler& Root() {
  // Built on the first call and reused after that, so the cost of loading and configuring falls on
  // one call to Run, ahead of its timed loop.
  static const tandor::http::HandlerPtr root = [] {
    auto loaded = tandor::openapi::ApiDocument::Load(tandor::restapi::SwaggerJSON,
                                                     tandor::restapi::FlatSwaggerJSON);
    if (!loaded.document) std::abort();
    // Static because configureAPI takes the registry by reference and the handler it returns
    // outlives this lambda. Its construction ends before that of `root`, so at exit it is
    // destroyed after `root`.
    static std::unique_ptr<tandor::operations::TandorAPI> api =
        tandor::operations::NewTandorAPI(loaded.document);
    // The slot is filled before configureAPI runs. It is the only one set here, which is why the
    // DELETE and PUT benchmarks expect 501.
    api->OrvexLumatrixInterfacesGetDataLumatrixInterfacesLogicalInterfaceIndexHandler =
        std::make_shared<oli::GetDataLumatrixInterfacesLogicalInterfaceIndexHandlerFunc>(
            [](oli::GetDataLumatrixInterfacesLogicalInterfaceIndexParams) {
              return oli::NewGetDataLumatrixInterfacesLogicalInterfaceIndexOK();
            });
    return tandor::restapi::configureAPI(*api);
  }();
  return *root;
}

Request MakeRequest(std::string method, std::string path, std::string body = "") {
  Request r;
  r.method = std::move(method);
  // Copies the path, so it must come before the move on the next line.
  r.target = path;
  r.path = std::move(path);
  if (!body.empty()) {
    r.body = std::move(body);
    // Measured on r.body, since `body` has been moved from by now.
    r.content_length = static_cast<int64_t>(r.body.size());
    r.headers.Set("Content-Type", "application/yang-data+json");
  }
  return r;
}

void Run(benchmark::State& state, Request r, int expected_status) {
  // Fetched before the counter is read, so that the allocations of the set-up are not charged to
  // the requests.
  const tandor::http::Handler& root = Root();
  const int64_t allocations_before = tandor::bench::allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    ResponseWriter w;
    root.ServeHTTP(w, r);
    if (w.Status() != expected_status) {
      state.SkipWithError("unexpected status");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(w.BodyBytes().data());
  }
  state.SetItemsProcessed(state.iterations());
  // The counter is process-wide and the writer is created inside the loop, so its allocations
  // count too: 12000 more over 1000 iterations reports 12.
  state.counters["allocs_per_request"] = benchmark::Counter(
      static_cast<double>(tandor::bench::allocations.load(std::memory_order_relaxed) -
                          allocations_before) /
      static_cast<double>(state.iterations()));
}

void BM_DeleteRoutesNotImplemented(benchmark::State& state) {
  Run(state, MakeRequest("DELETE", "/data/lumatrix-interfaces/routes/"), 501);
}
BENCHMARK(BM_DeleteRoutesNotImplemented);

void BM_GetLogicalInterface(benchmark::State& state) {
  Run(state, MakeRequest("GET", "/data/lumatrix-interfaces/logical-interface=1/"), 200);
}
BENCHMARK(BM_GetLogicalInterface);

void BM_PutNextHopWithBody(benchmark::State& state) {
  Run(state,
      MakeRequest("PUT",
                  "/data/lumatrix-interfaces/routes/ipv4-static-route=10.0.0.0%2F8/next-hop=1/",
                  R"({"next-hop":{"index":1,"ip-address":"192.0.2.1","metric":10}})"),
      501);
}
BENCHMARK(BM_PutNextHopWithBody);

}  // namespace
