/*
 * Extracts PEM blocks from text in one forward scan. ParsePem finds a BEGIN marker, looks for the
 * END marker with the same label, and passes the text between them through header removal and
 * base64 decoding. A rejected candidate moves the scan on by just its BEGIN marker, while an
 * accepted one moves it past its END marker.
 */
#include "http/tls/pem.h"

#include <optional>

#include "text/base64.h"

namespace tandor::http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// The block body without its RFC 1421 headers ("Name: value" lines before an empty line).
std::string_view WithoutHeaders(std::string_view body) {
  // Base64 has no colon, so a body without one has no headers to strip.
  if (body.find(':') == std::string_view::npos) return body;
  size_t blank = body.find("\n\n");
  if (blank == std::string_view::npos) blank = body.find("\r\n\r\n");
  // Headers with no empty line after them give an empty body, which ParsePem then skips. Otherwise
  // the result still starts with the line breaks, which DecodeBody drops.
  return blank == std::string_view::npos ? std::string_view() : body.substr(blank);
}

std::optional<std::string> DecodeBody(std::string_view body) {
  std::string digits;
  digits.reserve(body.size());
  for (char c : body) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits.push_back(c);
  }
  return text::DecodeBase64(digits);
}

}  // namespace

std::vector<PemBlock> ParsePem(std::string_view text) {
  std::vector<PemBlock> blocks;
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    size_t type_start = pos + kBegin.size();
    size_t type_end = text.find(kDashes, type_start);
    size_t line_end = text.find('\n', type_start);
    // The label must close on the line it starts on; otherwise dashes further down, such as those
    // of the next marker, would be taken for its end.
    if (type_end == std::string_view::npos ||
        (line_end != std::string_view::npos && type_end > line_end)) {
      pos = type_start;
      continue;
    }
    std::string type(text.substr(type_start, type_end - type_start));
    std::string end_marker = "-----END " + type + "-----";
    // For "-----BEGIN CERTIFICATE-----" at 0, type_start is 11, type_end 22 and body_start 27.
    size_t body_start = type_end + kDashes.size();
    size_t body_end = text.find(end_marker, body_start);
    if (body_end == std::string_view::npos) break;
    std::optional<std::string> der =
        DecodeBody(WithoutHeaders(text.substr(body_start, body_end - body_start)));
    if (der && !der->empty()) {
      blocks.push_back({std::move(type), std::move(*der)});
      pos = body_end + end_marker.size();
    } else {
      // Resuming here rather than after the END marker still finds a block that begins inside the
      // rejected span, as when the first block lost its END line and matched the next one's.
      pos = type_start;
    }
  }
  return blocks;
}

}  // namespace tandor::http
