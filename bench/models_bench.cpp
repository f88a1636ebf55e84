/*
 * Measures how long a JSON root body takes to be read into a record and validated, as a whole and
 * in parts. The cases share the text that FullRootBody builds: one reads and validates it, one
 * runs only Boost.JSON over it, and one validates a record that was filled before its loop. The
 * replaced operator new counts allocations of the whole process, and the first case divides the
 * growth over its loop by the iterations.
 */
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "models/record.h"
#include "openapi/body.h"
#include "openapi/formats.h"

// Counts allocations, so the report can give allocations per body.
namespace {
std::atomic<long> allocations{0};
}  // namespace

// Kept out of line: inlined into the standard allocators, free() after new looks mismatched to
// the compiler's checks.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // One byte for a zero size, because malloc(0) may return null and that would be taken for a
  // failure.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tandor::models::OrvexLumatrixInterfacesLumatrixInterfacesWrapper;

// A root body of about 10 KB with every kind of field: physical and logical interfaces and
// static routes with next hops.
std::string FullRootBody() {
  std::string body = R"({"lumatrix-interfaces":{"logical-interface":[)";
  for (int i = 0; i < 8; ++i) {
    // A comma goes before each entry except the first, as JSON allows no trailing comma.
    if (i) body += ',';
    // The digit is appended to the literal 100, so i = 3 gives ifindex 1003 and index 3.
    body +=
        R"({"id":{"ifindex":100)" + std::to_string(i) + R"(,"index":)" + std::to_string(i) +
        R"(,"name":"local"},"index":)" + std::to_string(i) +
        R"(,"properties":{"ipv4":{"admin-state":"enabled","apipa-ip-address":"169.254.1.1/16",)"
        R"("backup-gateway":"10.0.0.254","dhcp-gateway":"10.0.0.1","dhcp-ip-address":"10.0.0.17/24",)"
        R"("oper-gateway":"10.0.0.1","oper-ip-address":"10.0.0.17/24","user-gateway":"10.0.0.2",)"
        R"("user-ip-address":"10.0.0.18/24"}},"state":{"admin-state":"enabled","operational-state":"up"}})";
  }
  body += R"(],"physical-interface":[)";
  for (int i = 0; i < 12; ++i) {
    if (i) body += ',';
    // Here i is the whole ifindex: i = 3 gives ifindex 3 and the name ILAN-3 in both places.
    body +=
        R"({"id":{"description":"Management","ifindex":)" + std::to_string(i) +
        R"(,"name":"ILAN-)" + std::to_string(i) + R"(","type":"ethernet"},"name":"ILAN-)" +
        std::to_string(i) +
        R"(","properties":{"ethernet":{"auto-negotiation":true,"duplex":"full","flow-control":false,)"
        R"("mac-address":"00:11:22:33:44:55","speed":"1G"},"management":{"mode":"management"}},)"
        R"("state":{"admin-state":"enabled","operational-state":"up"}})";
  }
  body += R"(],"routes":{"ipv4-static-route":[)";
  for (int i = 0; i < 12; ++i) {
    if (i) body += ',';
    body += R"({"destination":"10.)" + std::to_string(i) +
            R"(.0.0/16","next-hop":[{"active":true,"associated-interface":"local","metric":3,)"
            R"("static":true,"index":1,"ip-address":"10.0.0.1"}]})";
  }
  // Closes, in order, the route array, the routes object, lumatrix-interfaces and the root object.
  body += "]}}}";
  return body;
}

void BM_ReadAndValidateRootBody(benchmark::State& state) {
  const std::string body = FullRootBody();
  const tandor::openapi::JsonBodyReader reader;
  const auto& formats = tandor::openapi::FormatRegistry::Default();
  // Read after the body text, the reader and the format registry are set up, so their allocations
  // do not count towards the bodies.
  long before = allocations.load();
  for (auto _ : state) {
    // A new record for each pass, so no pass starts with fields that an earlier one filled.
    OrvexLumatrixInterfacesLumatrixInterfacesWrapper wrapper;
    tandor::models::RecordTarget target(wrapper);
    auto read = reader.Consume(body, target);
    auto invalid = wrapper.Validate(formats);
    // Both results convert to true on failure, so either one marks the run as failed.
    if (read || invalid) state.SkipWithError("the body must read and validate");
    benchmark::DoNotOptimize(wrapper);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["allocs_per_body"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  // Lets the report show bytes per second: 1000 passes over a body of 10000 bytes count as 10
  // million bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadAndValidateRootBody);

// The share of the figure above that the JSON parser alone takes.
void BM_ParseRootBodyOnly(benchmark::State& state) {
  const std::string body = FullRootBody();
  for (auto _ : state) {
    // The value is destroyed at the end of each pass, so freeing the parsed tree is timed along
    // with building it.
    boost::json::value value = boost::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseRootBodyOnly);

// Validation alone, of a body already read.
void BM_ValidateRootBody(benchmark::State& state) {
  OrvexLumatrixInterfacesLumatrixInterfacesWrapper wrapper;
  tandor::models::RecordTarget target(wrapper);
  // Filling the record once, ahead of the loop, keeps reading out of the timed part.
  if (tandor::openapi::JsonBodyReader().Consume(FullRootBody(), target)) {
    state.SkipWithError("the body must read");
  }
  const auto& formats = tandor::openapi::FormatRegistry::Default();
  for (auto _ : state) benchmark::DoNotOptimize(wrapper.Validate(formats));
}
BENCHMARK(BM_ValidateRootBody);

}  // namespace
