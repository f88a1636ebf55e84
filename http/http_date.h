#pragma once

#include <chrono>
#include <string>

namespace tandor::http {

// The IMF-fixdate form of the Date header, for example "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::chrono::system_clock::time_point when);

}  // namespace tandor::http
