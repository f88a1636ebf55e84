/*
 * Formats a time point as the fixed-length GMT text that HTTP date fields use.
 */
#include "http/http_date.h"

#include <cstdio>
#include <ctime>

namespace tandor::http {

std::string FormatHttpDate(std::chrono::system_clock::time_point when) {
  // Spelled out rather than strftime, whose names follow the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // The reentrant form fills the caller's own tm, so concurrent calls do not share a result.
  gmtime_r(&seconds, &tm);
  char text[40];
  // tm_year counts from 1900, so 94 prints as 1994, and tm_wday 0 is Sunday.
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

}  // namespace tandor::http
