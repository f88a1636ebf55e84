// HTTP/2 frames through the socket-free server session into the configured root handler. The
// input follows the client connection preface, which the target sends first so that the fuzzer
// spends its time on frames. Input is delivered in pieces split at the first byte's value, so
// frames that straddle reads are covered too.
#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Hands the bytes over in reads of the session's own buffer, as the connection does.
void Read(http::H2Session& session, std::string_view bytes) {
  while (!bytes.empty()) {
    boost::asio::mutable_buffer space = session.ReadSpace();
    size_t n = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), n);
    session.Received(n, http::SessionClock::now());
    bytes.remove_prefix(n);
  }
}

// Everything the session has to send now, batch after batch.
std::string Written(http::H2Session& session) {
  std::string out;
  for (;;) {
    std::array<boost::asio::const_buffer, 2> batch = session.Output();
    if (boost::asio::buffer_size(batch) == 0) return out;
    for (const boost::asio::const_buffer& b : batch) {
      out.append(static_cast<const char*>(b.data()), b.size());
    }
    session.Written(http::SessionClock::now());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = std::max<size_t>(1, data[0]) * 16;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::ServerSettings settings;
  settings.handler = tandor::fuzz::RootHandler();
  settings.max_header_bytes = kHeaderLimit;
  http::H2Session session(settings, "127.0.0.1:9", http::SessionClock::now());
  // The server speaks first, with its SETTINGS frame.
  std::string first = Written(session);
  tandor::fuzz::Require(first.size() >= 9 && first[3] == 0x04);
  Read(session, kPreface);
  if (session.Failure() != http::H2Failure::kNone) std::abort();

  while (!input.empty() && session.WhatNext() == http::SessionNext::kGoOn) {
    std::string_view chunk = input.substr(0, piece);
    input.remove_prefix(chunk.size());
    Read(session, chunk);
    (void)Written(session);
  }
  session.Shutdown();
  (void)Written(session);
  return 0;
}
