// Request bodies through the configured root handler for operations of different parameter
// families. The first byte picks the operation, the rest is the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http/api/handler.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace http = tandor::http;

constexpr std::array<std::string_view, 4> kPaths = {
    "/data/lumatrix-interfaces/",
    "/data/lumatrix-interfaces/logical-interface=1/state/",
    "/data/lumatrix-interfaces/physical-interface=eth0/properties/ethernet/",
    "/data/lumatrix-interfaces/routes/ipv4-static-route=10.0.0.0%2F8/next-hop=1/",
};

http::ResponseWriter Put(std::string_view path, std::string_view body) {
  http::Request request;
  request.method = "PUT";
  request.target = std::string(path);
  request.path = std::string(path);
  request.headers.Set("Content-Type", "application/yang-data+json");
  request.body = std::string(body);
  request.content_length = static_cast<int64_t>(body.size());
  request.remote_address = "127.0.0.1:1";
  http::ResponseWriter writer;
  (*tandor::fuzz::RootHandler()).ServeHTTP(writer, request);
  return writer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view path = kPaths[data[0] % kPaths.size()];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::ResponseWriter w = Put(path, body);
  // A body is refused as unreadable or invalid, or accepted by the not-implemented handler.
  const int status = w.Status();
  tandor::fuzz::Require(status == 400 || status == 422 || status == 501);
  if (status != 501) {
    // Failures are always a JSON object with a numeric code and a message.
    boost::system::error_code ec;
    boost::json::value reply = boost::json::parse(w.BodyBytes(), ec);
    tandor::fuzz::Require(!ec && reply.is_object());
    const boost::json::object& fields = reply.as_object();
    tandor::fuzz::Require(fields.contains("code") && fields.at("code").is_int64());
    tandor::fuzz::Require(fields.contains("message") && fields.at("message").is_string());
  }
  // Nothing of one request stays behind for the next.
  http::ResponseWriter again = Put(path, body);
  tandor::fuzz::Require(again.Status() == status && again.BodyBytes() == w.BodyBytes());
  return 0;
}
