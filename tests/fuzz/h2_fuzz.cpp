// HTTP/2 frames through the socket-free server session into the configured root handler. The
// input follows the client connection preface, which the target sends first so that the fuzzer
// spends its time on frames. Input is delivered in pieces split at the first byte's value, so
// frames that straddle reads are covered too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "http/api/handler.h"
#include "http/engine/h2_session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace http = tandor::http;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr int64_t kHeaderLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = std::max<size_t>(1, data[0]) * 16;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::ServerSettings settings;
  settings.handler = tandor::fuzz::RootHandler();
  settings.max_header_bytes = kHeaderLimit;
  http::H2Session session(settings, "127.0.0.1:9", http::SessionClock::now());
  std::string out;
  tandor::fuzz::Require(session.TakeOutput(out) == http::H2Failure::kNone);
  // The server speaks first, with its SETTINGS frame.
  tandor::fuzz::Require(out.size() >= 9 && out[3] == 0x04);
  if (session.Receive(kPreface) != http::H2Failure::kNone) std::abort();

  while (!input.empty() && !session.Done()) {
    std::string_view chunk = input.substr(0, piece);
    input.remove_prefix(chunk.size());
    if (session.Receive(chunk) != http::H2Failure::kNone) break;
    out.clear();
    if (session.TakeOutput(out) != http::H2Failure::kNone) break;
  }
  out.clear();
  (void)session.TakeOutput(out);
  session.Shutdown();
  out.clear();
  (void)session.TakeOutput(out);
  return 0;
}
