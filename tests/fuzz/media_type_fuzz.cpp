// Content-Type and Accept parsing with negotiation over arbitrary header text. The first line is
// the Content-Type value, every further line one Accept field. Besides the parsers' own checks,
// the negotiated type must not depend on Accept parameters other than q.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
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

// The parsed items written back as one Accept line, "range;q=Q" each, optionally with parameters
// other than q around the quality (names that contain a q, a quoted value holding ", " and ";q=0",
// a valueless extension) and with the name Q. "%.15f" gives back the parsed quality exactly: the
// parser keeps fifteen decimals and the value is within 3e-16 of them.
Headers Rewritten(const std::vector<openapi::AcceptSpec>& specs, bool other_parameters,
                  bool upper_q) {
  std::string line;
  for (const openapi::AcceptSpec& spec : specs) {
    if (!line.empty()) line += ", ";
    line += spec.value;
    if (other_parameters) line += ";seq=0;xq=0 ; level=1";
    char quality[32];
    std::snprintf(quality, sizeof quality, ";%c=%.15f", upper_q ? 'Q' : 'q', spec.quality);
    line += quality;
    if (other_parameters) line += ";x=\"a, b;q=0\";ext;y=\"\\\";q=0\"";
  }
  Headers headers;
  headers.Add("Accept", line);
  return headers;
}

bool SameItems(const std::vector<openapi::AcceptSpec>& a,
               const std::vector<openapi::AcceptSpec>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].value != b[i].value || a[i].quality != b[i].quality) return false;
  }
  return true;
}

// Only a parameter named q counts: whatever other parameters an item carries, the items read and
// the negotiated type stay the same.
void CheckOnlyQualityCounts(const Headers& headers) {
  const std::vector<openapi::AcceptSpec> specs = openapi::ParseAccept(headers);
  const std::vector<std::vector<std::string>> offer_lists = {
      {"application/yang-data+json", "application/json"},
      {"text/html; charset=utf-8", "text/plain", "application/yang-data+json"}};
  for (bool other_parameters : {false, true}) {
    for (bool upper_q : {false, true}) {
      const Headers rewritten = Rewritten(specs, other_parameters, upper_q);
      tandor::fuzz::Require(SameItems(openapi::ParseAccept(rewritten), specs));
      for (const auto& offers : offer_lists) {
        tandor::fuzz::Require(openapi::NegotiateContentType(rewritten, offers, "x/default") ==
                              openapi::NegotiateContentType(headers, offers, "x/default"));
      }
    }
  }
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
  CheckOnlyQualityCounts(headers);
  return 0;
}
