// Content-Type and Accept parsing with negotiation over arbitrary header text. The first line is
// the Content-Type value, every further line one Accept field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "openapi/media_type.h"

#include "tests/fuzz/fuzz_support.h"

namespace {

using tandor::http::Headers;
namespace openapi = tandor::openapi;

bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

void CheckContentType(std::string_view value) {
  openapi::MediaTypeResult parsed = openapi::ParseMediaType(value);
  // Exactly one of media type and reason; a media type is lower case and carries no parameters.
  tandor::fuzz::Require(parsed.media_type.empty() != parsed.error.empty());
  tandor::fuzz::Require(!HasUpper(parsed.media_type));
  tandor::fuzz::Require(parsed.media_type.find(';') == std::string::npos);
  if (!parsed.error.empty()) return;
  // What the parser returns parses again to itself.
  openapi::MediaTypeResult again = openapi::ParseMediaType(parsed.media_type);
  tandor::fuzz::Require(again.error.empty() && again.media_type == parsed.media_type);

  Headers headers;
  headers.Set("Content-Type", value);
  openapi::ContentTypeResult request = openapi::RequestContentType(headers);
  tandor::fuzz::Require(request.error == nullptr);
  tandor::fuzz::Require(request.media_type ==
                        (value.empty() ? "application/octet-stream" : parsed.media_type));

  const std::vector<std::string> yang = {"application/yang-data+json"};
  const std::vector<std::string> wildcard = {"*/*"};
  tandor::fuzz::Require(openapi::MediaTypeAccepted({}, parsed.media_type));
  tandor::fuzz::Require(openapi::MediaTypeAccepted(wildcard, parsed.media_type));
  tandor::fuzz::Require(openapi::MediaTypeAccepted(yang, parsed.media_type) ==
                        (parsed.media_type == "application/yang-data+json"));
}

void CheckAccept(const Headers& headers) {
  for (const openapi::AcceptSpec& spec : openapi::ParseAccept(headers)) {
    tandor::fuzz::Require(!spec.value.empty());
    // Qualities read as "0", "1" or either with decimals; anything else drops the item.
    tandor::fuzz::Require(spec.quality >= 0 && spec.quality < 2);
  }
  const std::vector<std::string> offers = {"application/yang-data+json", "application/json",
                                           "text/html; charset=utf-8"};
  const std::string chosen = openapi::NegotiateContentType(headers, offers, "x/default");
  bool known = chosen == "x/default";
  for (const auto& offer : offers) known = known || chosen == offer;
  tandor::fuzz::Require(known);
  tandor::fuzz::Require(openapi::NegotiateContentType(headers, {}, "x/default") == "x/default");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  CheckContentType(input.substr(0, newline));

  Headers headers;
  while (newline != std::string_view::npos) {
    input.remove_prefix(newline + 1);
    newline = input.find('\n');
    headers.Add("Accept", input.substr(0, newline));
  }
  CheckAccept(headers);
  return 0;
}
