/*
 * Checks joining and splitting of host and port in both directions over one table, then the
 * addresses that splitting has to refuse.
 */
#include "http/runtime/host_port.h"

#include <gtest/gtest.h>

namespace tandor::http {
namespace {

// A host with colons gains brackets when joined and loses them when split, zone included; the
// ports cover both ends of the range, 0 and 65535.
TEST(HostPort, JoinAndSplitAreInverses) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string address;
  } cases[] = {
      {"127.0.0.1", 8080, "127.0.0.1:8080"},
      {"::1", 443, "[::1]:443"},
      {"fe80::1%eth0", 1, "[fe80::1%eth0]:1"},
      {"localhost", 0, "localhost:0"},
      {"", 65535, ":65535"},
      {"::", 80, "[::]:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(JoinHostPort(c.host, int64_t{c.port}), c.address);
    Result<HostPort> split = SplitHostPort(c.address);
    ASSERT_TRUE(split) << split.error().text;
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }
}

TEST(HostPort, SplitRefusesMalformedAddresses) {
  // Missing port, unbracketed colons, unclosed bracket, one past the 16-bit maximum, a sign, and a
  // letter o after the 8.
  for (const char* address : {"localhost", "::1:80", "[::1:80", "h:65536", "h:-1", "h:8o"}) {
    SCOPED_TRACE(address);
    Result<HostPort> split = SplitHostPort(address);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().code, ErrorCode::kBadAddress);
  }
  EXPECT_EQ(SplitHostPort("h:").value().port, 0) << "an empty port is port 0";
}

}  // namespace
}  // namespace tandor::http
