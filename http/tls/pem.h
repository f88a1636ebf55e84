#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandor::http {

struct PemBlock {
  std::string type;  // the label: "CERTIFICATE", "EC PRIVATE KEY", ...
  std::string der;   // the decoded content, never empty
};

// Every well-formed block of `text` in order: "-----BEGIN <type>-----", base64 lines (whitespace
// and CRLF ignored; RFC 1421 headers before an empty line skipped) and "-----END <type>-----".
// Text outside blocks, as PEM files carry comments between blocks, and blocks whose content is not
// base64 or empty are skipped; an unterminated block ends the input.
std::vector<PemBlock> ParsePem(std::string_view text);

}  // namespace tandor::http
