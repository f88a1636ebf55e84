#pragma once

#include <string_view>

namespace tandor::http {

// The escaped path of a request target: the target up to "?"; for the absolute form
// ("http://host/p?q") the part after the authority, "/" when that is empty.
std::string_view EscapedPath(std::string_view target);

}  // namespace tandor::http
