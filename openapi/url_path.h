#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandor::openapi {

// The path with repeated slashes collapsed, "." and ".." resolved and a trailing slash removed
// ("/" stays "/", "" becomes "."). The result views `path` when cleaning only shortens it, and
// `storage` otherwise, so the common cases do not allocate.
std::string_view CleanPath(std::string_view path, std::string& storage);
std::string CleanPath(std::string_view path);

// Percent-decoding of a path piece ("+" stays "+"); nullopt when an escape is malformed.
std::optional<std::string> PathUnescape(std::string_view escaped);
// Whether escaped percent-decodes to expected, compared without a copy; a piece that does not
// decode is compared as it is.
bool PathUnescapesTo(std::string_view escaped, std::string_view expected);
// The same as PathUnescape, appended to out; false (and out unchanged) when an escape is malformed.
bool AppendPathUnescaped(std::string_view escaped, std::string& out);

// The path with every byte that is not part of valid UTF-8 percent-encoded ("/\xe9" gives
// "/%E9"), so that a message showing it is text.
std::string PercentEncodeInvalidUtf8(std::string_view path);

}  // namespace tandor::openapi
