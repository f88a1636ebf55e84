#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandor::text {

// Decodes standard base64 (RFC 4648, "+" and "/"). Padding is optional, but at most two "="
// and only at the end; any other character, whitespace included, and a lone final digit fail.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace tandor::text
