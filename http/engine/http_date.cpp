/*
 * Turns a system clock time into the fixed English text of the HTTP Date header. Both public
 * functions go through FormatSeconds, which writes into a buffer its caller owns; one copies the
 * result into a string, the other keeps it per thread and hands out a view.
 */
#include "http/engine/http_date.h"

#include <cstdio>
#include <ctime>

namespace tandor::http {

namespace {

// Spelled out rather than strftime, whose names follow the locale.
size_t FormatSeconds(std::time_t seconds, char (&text)[40]) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // The result is in UTC, as the literal GMT in the format requires; tm_mon counts from 0 and
  // tm_year from 1900.
  gmtime_r(&seconds, &tm);
  int n = std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                        kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

std::string FormatHttpDate(std::chrono::system_clock::time_point when) {
  char text[40];
  size_t n = FormatSeconds(std::chrono::system_clock::to_time_t(when), text);
  return std::string(text, n);
}

std::string_view CurrentHttpDate() {
  // Per thread, so no lock: every response of a second shares one formatting.
  thread_local std::time_t cached_second = -1;
  thread_local char text[40];
  thread_local size_t size = 0;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Compared for inequality, so a system clock set back also leads to fresh text.
  if (now != cached_second) {
    size = FormatSeconds(now, text);
    cached_second = now;
  }
  return {text, size};
}

}  // namespace tandor::http
