#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tandor::http {

// The IMF-fixdate form of the Date header, for example "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::chrono::system_clock::time_point when);

// The Date field for now. Formatted at most once a second per thread; the view stays valid on
// this thread until the next call.
std::string_view CurrentHttpDate();

}  // namespace tandor::http
