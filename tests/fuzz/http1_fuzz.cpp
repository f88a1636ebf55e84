// HTTP/1 request bytes through the request parser into the configured root handler, and the
// response written out and read back. Mirrors the connection's read, check, serve and write steps
// without a socket; pipelined requests are served while the connection stays open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/handler.h"
#include "http/http1_request_parser.h"
#include "http/http1_response.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace http = tandor::http;
namespace bhttp = boost::beast::http;

// A small header limit (as --max-header-size may set) so that the limit is reachable.
constexpr uint32_t kHeaderLimit = 2048;
constexpr int kMaxRequests = 8;

// Feeds the parser until the message is complete, the bytes run out or it fails; returns what
// it consumed.
size_t Feed(http::RequestParser& parser, std::string_view bytes, boost::system::error_code& ec) {
  size_t used = 0;
  while (!parser.is_done()) {
    size_t n = 0;
    if (used < bytes.size()) {
      n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
      used += n;
      if (ec == bhttp::error::need_more) ec = {};
      if (ec) return used;
    }
    if (n == 0) {
      // The peer stopped sending: what was there is all there is.
      parser.put_eof(ec);
      return used;
    }
  }
  return used;
}

// The written response reads back as exactly one well-formed message with the handler's status.
void CheckResponse(const std::string& wire, const http::Request& request, int status) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);
  parser.eager(true);
  if (request.method == "HEAD") parser.skip(true);
  boost::system::error_code ec;
  size_t used = parser.put(boost::asio::buffer(wire), ec);
  tandor::fuzz::Require(!ec && parser.is_done() && used == wire.size());
  tandor::fuzz::Require(parser.get().result_int() == static_cast<unsigned>(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int served = 0; served < kMaxRequests && !input.empty(); ++served) {
    http::Request request;
    http::RequestParser parser(kHeaderLimit, request);
    parser.eager(true);
    boost::system::error_code ec;
    input.remove_prefix(Feed(parser, input, ec));
    // Refusals are fixed texts and end the connection; an incomplete request gets no answer.
    if (ec || !parser.is_done()) return 0;

    if (request.version != 10 && request.version != 11) return 0;
    if (request.version == 11 && parser.host_fields() != 1) return 0;
    tandor::fuzz::Require(request.path.size() <= request.target.size() || request.path == "/");
    tandor::fuzz::Require(request.content_length < 0 ||
                          static_cast<uint64_t>(request.content_length) == request.body.size());
    request.remote_address = "127.0.0.1:9";

    http::ResponseWriter writer;
    try {
      (*tandor::fuzz::RootHandler()).ServeHTTP(writer, request);
    } catch (const std::exception&) {
      std::abort();  // the request path reports failures as values
    }
    const int status = writer.Status();
    tandor::fuzz::Require(status >= 200 && status <= 599);
    const bool keep_alive =
        parser.keep_alive() &&
        !http::EqualsIgnoreCase(writer.HeaderFields().Get("Connection"), "close");
    std::string wire;
    if (http::SerializeResponseHead(writer, request, keep_alive, wire)) wire += writer.BodyBytes();
    CheckResponse(wire, request, status);
    if (!keep_alive) return 0;
  }
  return 0;
}
