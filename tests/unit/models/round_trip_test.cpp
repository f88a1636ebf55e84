/*
 * Reads one large body into the wrapper, validates it and expects the same bytes back from both
 * writers. Comparing whole texts catches a lost field, a changed key order or a reformatted number
 * anywhere in the tree. A second pass through the binary form shows that its output can be read
 * again without loss.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "tests/unit/models/test_support.h"

namespace tandor::models {
namespace {

// Every field of the tree set to a non-empty value, keys in declaration order, written compactly.
constexpr std::string_view kFullRoot =
    R"({"lumatrix-interfaces":{"logical-interface":[{"id":{"ifindex":1001,"index":1,)"
    R"("name":"local"},"index":1,"properties":{"ipv4":{"admin-state":"enabled",)"
    R"("apipa-ip-address":"169.254.1.1/16","backup-gateway":"10.0.0.254",)"
    R"("dhcp-gateway":"10.0.0.1","dhcp-ip-address":"10.0.0.17/24","oper-gateway":"10.0.0.1",)"
    R"("oper-ip-address":"10.0.0.17/24","user-gateway":"10.0.0.2",)"
    R"("user-ip-address":"10.0.0.18/24"}},"state":{"admin-state":"disabled",)"
    R"("operational-state":"down"}},null],"physical-interface":[{"id":{"description":"Management",)"
    R"("ifindex":-7,"name":"DCN","type":"ethernet"},"name":"DCN","properties":{"ethernet":{)"
    R"("auto-negotiation":true,"duplex":"full","flow-control":false,)"
    R"("mac-address":"00:11:22:33:44:55","speed":"1G"},"management":{"mode":"wayside-channel"}},)"
    R"("state":{"admin-state":"enabled","operational-state":"up"}}],"routes":{"ipv4-static-route":[)"
    R"({"destination":"0.0.0.0/0","next-hop":[{"active":true,"associated-interface":"local",)"
    R"("metric":9223372036854775807,"static":false,"index":1,"ip-address":"10.0.0.1"},{}]},)"
    R"({"destination":"192.168.0.0/16","next-hop":[]}]}}})";

TEST(RoundTripTest, FullRootBodyIsWrittenBackByteForByte) {
  // Besides filled fields the text holds a null list entry, an empty next hop and an empty hop
  // list, which must stay distinct. It also has a negative ifindex and the largest 64-bit metric.
  OrvexLumatrixInterfacesLumatrixInterfacesWrapper wrapper;
  ASSERT_EQ(testing::ReadBody(kFullRoot, wrapper), nullptr);
  EXPECT_EQ(wrapper.Validate(openapi::FormatRegistry::Default()), nullptr);
  EXPECT_EQ(testing::WriteBody(wrapper), kFullRoot);
  // The binary form matches too only because no value contains <, > or &, which it would escape.
  EXPECT_EQ(wrapper.MarshalBinary(), kFullRoot);

  OrvexLumatrixInterfacesLumatrixInterfacesWrapper again;
  ASSERT_EQ(again.UnmarshalBinary(wrapper.MarshalBinary()), nullptr);
  EXPECT_EQ(again.MarshalBinary(), kFullRoot);
}

}  // namespace
}  // namespace tandor::models
