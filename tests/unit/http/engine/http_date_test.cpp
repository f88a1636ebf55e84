#include "http/engine/http_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tandor::http {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
  using namespace std::chrono;
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(784111777))),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(951827696))),
            "Tue, 29 Feb 2000 12:34:56 GMT");
}

// The cached text must follow the clock: it is one of the formattings of a second around the call.
TEST(HttpDate, CurrentDateFollowsTheClock) {
  for (int i = 0; i < 3; ++i) {
    std::string before = FormatHttpDate(std::chrono::system_clock::now());
    std::string current(CurrentHttpDate());
    std::string after = FormatHttpDate(std::chrono::system_clock::now());
    EXPECT_TRUE(current == before || current == after) << current;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
}

}  // namespace
}  // namespace tandor::http
