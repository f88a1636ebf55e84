/*
 * Reads JSON bodies into model wrappers and checks what Validate reports about their enumeration
 * values. ReadAndValidate does both steps and hands back either null or an error tree, in which
 * nested failure lists end in single validation failures. Leaf walks such a tree where one failure
 * is expected and counts the lists on the way, while AsList opens a list whose members a test
 * wants to compare. The tests pin the message, the order of failures and the nesting, and also the
 * bodies that must pass.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "models/orvex_lumatrix_interfaces_duplex_enumeration.h"
#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_logicalinterface_id_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_wrapper.h"
#include "models/orvex_lumatrix_interfaces_speed_enumeration.h"
#include "models/orvex_lumatrix_typedefs_up_down_enum.h"
#include "openapi/error.h"
#include "openapi/formats.h"
#include "tests/unit/models/test_support.h"

namespace tandor::models {
namespace {

using openapi::FailureList;
using openapi::ValidationFailure;
using testing::ReadBody;
using Root = OrvexLumatrixInterfacesLumatrixInterfacesWrapper;

const openapi::FormatRegistry& Formats() { return openapi::FormatRegistry::Default(); }

// The result points into the caller's error, so the owning ErrorPtr has to stay alive while the
// list is read. A null or non-list error is recorded as a test failure and answered with an empty
// list, which lets the caller's size assertion stop the test.
const FailureList& AsList(const openapi::Error* error) {
  auto list = dynamic_cast<const FailureList*>(error);
  if (!list) ADD_FAILURE() << "not a FailureList: " << (error ? error->Text() : "null");
  // Static because a reference to it is returned; a plain local would dangle.
  static const FailureList kEmpty;
  return list ? *list : kEmpty;
}

// Follows the first member of each nested list down to the one failure, counting the lists.
const ValidationFailure* Leaf(const openapi::Error* error, int& depth) {
  // Reset here so that one variable can serve several calls, as in
  // LogicalFailureComesBeforePhysical.
  depth = 0;
  // The cast gives null for a null error as well as for a non-list, so a passing validation ends
  // with depth 0 and a null result.
  while (auto list = dynamic_cast<const FailureList*>(error)) {
    ++depth;
    EXPECT_EQ(list->Members().size(), 1u);
    // The size check above does not stop the function, so an empty list must return before its
    // first member is read.
    if (list->Members().empty()) return nullptr;
    error = list->Members()[0].get();
  }
  return dynamic_cast<const ValidationFailure*>(error);
}

// The wrapper is destroyed on return while the error lives on, so callers read names and values
// from the error after the model is gone.
template <class T>
openapi::ErrorPtr ReadAndValidate(std::string_view body) {
  T wrapper;
  auto error = ReadBody(body, wrapper);
  EXPECT_EQ(error, nullptr) << body;
  return wrapper.Validate(Formats());
}

TEST(EnumerationTest, MembershipIsExact) {
  const std::string_view good[] = {"Unknown", "full", "half"};
  for (auto v : good) {
    EXPECT_EQ(OrvexLumatrixInterfacesDuplexEnumeration(std::string(v)).Validate(Formats()),
              nullptr);
  }
  // Case and surrounding spaces count: "full" is a member, but "Full" and "full " are not.
  const std::string_view bad[] = {"Full", "FULL", " full", "full ", "unknown", ""};
  for (auto v : bad) {
    auto error = OrvexLumatrixInterfacesDuplexEnumeration(std::string(v)).Validate(Formats());
    auto failure = dynamic_cast<const ValidationFailure*>(error.get());
    // Has to be an ASSERT, as the lines below dereference the cast result.
    ASSERT_NE(failure, nullptr) << v;
    EXPECT_EQ(failure->Code(), 606);
    EXPECT_EQ(failure->Name(), "");
    EXPECT_EQ(failure->In(), "body");
    EXPECT_EQ(failure->Value(), v);
    EXPECT_EQ(failure->Values(), (std::vector<std::string>{"Unknown", "full", "half"}));
    // The text starts with the space that follows the name, because a value validated on its own
    // has no key to show.
    EXPECT_EQ(failure->Text(), " in body should be one of [Unknown full half]");
  }
  EXPECT_EQ(OrvexLumatrixInterfacesSpeedEnumeration("10G").Validate(Formats()), nullptr);
  EXPECT_NE(OrvexLumatrixInterfacesSpeedEnumeration("10g").Validate(Formats()), nullptr);
}

TEST(ValidateTest, EveryEnumerationFieldNamesItsFailureByItsKey) {
  struct Case {
    std::string_view body;
    std::string_view key;
    std::string_view message;
    int depth;  // failure lists from the wrapper down to the record holding the field
  };
  // A list field adds no level of its own. For duplex the five lists belong to the wrapper, the
  // root container, the interface entry, its properties and the ethernet record; "type" sits
  // directly in the entry's id, which gives four.
  const Case cases[] = {
      {R"({"physical-interface":[{"properties":{"ethernet":{"duplex":"FULL"}}}]})", "duplex",
       "duplex in body should be one of [Unknown full half]", 5},
      {R"({"physical-interface":[{"properties":{"ethernet":{"speed":"1g"}}}]})", "speed",
       "speed in body should be one of [Unknown 10M 100M 1G 10G]", 5},
      {R"({"physical-interface":[{"properties":{"management":{"mode":"x"}}}]})", "mode",
       "mode in body should be one of [management wayside-channel]", 5},
      {R"({"physical-interface":[{"id":{"type":"Serial"}}]})", "type",
       "type in body should be one of [ethernet serial]", 4},
      {R"({"physical-interface":[{"state":{"admin-state":"on"}}]})", "admin-state",
       "admin-state in body should be one of [disabled enabled]", 4},
      {R"({"logical-interface":[{"state":{"operational-state":"UP"}}]})", "operational-state",
       "operational-state in body should be one of [down up]", 4},
      {R"({"logical-interface":[{"properties":{"ipv4":{"admin-state":"yes"}}}]})", "admin-state",
       "admin-state in body should be one of [disabled enabled]", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto error = ReadAndValidate<Root>(R"({"lumatrix-interfaces":)" + std::string(c.body) + "}");
    int depth = 0;
    auto leaf = Leaf(error.get(), depth);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(leaf->Name(), c.key);
    EXPECT_EQ(leaf->Text(), c.message);
    EXPECT_EQ(leaf->Code(), 606);
  }
}

TEST(ValidateTest, EthernetGroupReportsBothFailuresDuplexFirst) {
  // This wrapper starts at the "ethernet" key, so one outer list holds one inner list, and both
  // bad fields are members of the inner one.
  auto error = ReadAndValidate<OrvexLumatrixInterfacesEthernetIfPropertiesGroupWrapper>(
      R"({"ethernet":{"duplex":"FULL","speed":"1g"}})");
  const auto& outer = AsList(error.get());
  ASSERT_EQ(outer.Members().size(), 1u);
  const auto& inner = AsList(outer.Members()[0].get());
  ASSERT_EQ(inner.Members().size(), 2u);
  EXPECT_EQ(inner.Members()[0]->Text(), "duplex in body should be one of [Unknown full half]");
  EXPECT_EQ(inner.Members()[1]->Text(), "speed in body should be one of [Unknown 10M 100M 1G 10G]");
  // A list has its own code, 422, unlike the 606 of the failures inside it. Its text prints a
  // heading and then its members, so two nested lists give two headings.
  EXPECT_EQ(error->Code(), 422);
  EXPECT_EQ(error->Text(),
            "validation failure list:\n"
            "validation failure list:\n"
            "duplex in body should be one of [Unknown full half]\n"
            "speed in body should be one of [Unknown 10M 100M 1G 10G]");
}

TEST(ValidateTest, OnlyTheFirstFailingListEntryIsReported) {
  // The first entry passes, the null is skipped, "Serial" fails and "x" goes unreported. Leaf
  // checks this too, since it expects one member per list.
  auto error = ReadAndValidate<Root>(R"({"lumatrix-interfaces":{"physical-interface":[
      {"id":{"type":"ethernet"}}, null, {"id":{"type":"Serial"}}, {"id":{"type":"x"}}]}})");
  int depth = 0;
  auto leaf = Leaf(error.get(), depth);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(depth, 4);
  EXPECT_EQ(leaf->Name(), "type");
  EXPECT_EQ(leaf->Value(), "Serial");
}

TEST(ValidateTest, LogicalFailureComesBeforePhysical) {
  // The body names the physical list first, yet the logical failure is expected first, so the
  // order comes from Validate and not from the input.
  auto error = ReadAndValidate<Root>(R"({"lumatrix-interfaces":{
      "physical-interface":[{"state":{"operational-state":"DOWN"}}],
      "logical-interface":[{"state":{"admin-state":"off"}}]}})");
  const auto& outer = AsList(error.get());
  ASSERT_EQ(outer.Members().size(), 1u);
  const auto& root = AsList(outer.Members()[0].get());
  ASSERT_EQ(root.Members().size(), 2u);
  int depth = 0;
  auto logical = Leaf(root.Members()[0].get(), depth);
  auto physical = Leaf(root.Members()[1].get(), depth);
  ASSERT_TRUE(logical && physical);
  EXPECT_EQ(logical->Value(), "off");
  EXPECT_EQ(physical->Value(), "DOWN");
}

// Validation looks at enumeration membership here, not at other contents: a null entry, a repeated
// index 5, an id index of 7 beside 5, a negative metric and an unreadable address all pass.
TEST(ValidateTest, BodiesWithoutBadEnumerationValuesPass) {
  const std::string_view roots[] = {
      "{}",
      R"({"lumatrix-interfaces":{"logical-interface":[null]}})",
      R"({"lumatrix-interfaces":{"physical-interface":[{"properties":{"ethernet":
          {"duplex":"","speed":null,"mac-address":"xyz"}}}]}})",
      R"({"lumatrix-interfaces":{"logical-interface":[{"index":5,"id":{"index":7}},{"index":5}]}})",
  };
  for (auto body : roots) EXPECT_EQ(ReadAndValidate<Root>(body), nullptr) << body;
  EXPECT_EQ(
      ReadAndValidate<OrvexLumatrixInterfacesLumatrixinterfacesRoutesWrapper>(
          R"({"routes":{"ipv4-static-route":[{"next-hop":[{"associated-interface":"X"}]}]}})"),
      nullptr);
  EXPECT_EQ(
      ReadAndValidate<OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper>(
          R"({"next-hop":{"metric":-1,"ip-address":"not an address"}})"),
      nullptr);
  EXPECT_EQ(ReadAndValidate<OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper>(
                R"({"id":{"name":"anything"}})"),
            nullptr);
}

}  // namespace
}  // namespace tandor::models
