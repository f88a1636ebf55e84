/*
 * Pins down how JSON bodies are read into records and written back, mostly through the ReadBody
 * and WriteBody helpers. The read tests cover the difference between absent, null and empty
 * values, key matching, skipped keys, error texts and integer limits. The write tests cover which
 * unset fields are left out and which appear as null. The next-hop tests call the type's own
 * MarshalJSON and UnmarshalJSON as well, because that type spreads one JSON object over two member
 * records. Tests build their own records, so they share no state and can run in any order.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "models/orvex_lumatrix_interfaces_ethernet_if_properties_group.h"
#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces.h"
#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop_wrapper.h"
#include "models/orvex_lumatrix_interfaces_route_next_hop_group.h"
#include "tests/unit/models/test_support.h"

namespace tandor::models {
namespace {

using testing::ReadBody;
using testing::WriteBody;
using Ethernet = OrvexLumatrixInterfacesEthernetIfPropertiesGroup;
using Group = OrvexLumatrixInterfacesRouteNextHopGroup;
using Root = OrvexLumatrixInterfacesLumatrixInterfaces;
using NextHop = OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop;

TEST(JsonReadTest, OptionalBooleansKeepAbsentFalseAndTrueApart) {
  struct Case {
    std::string_view body;
    std::optional<bool> want;
    std::string_view written;
  };
  // Null reads as absent and is not written back, so the second body comes out as {}. False is a
  // set value and must survive the round trip, which a plain bool could not tell from absent.
  const Case cases[] = {
      {"{}", std::nullopt, "{}"},
      {R"({"auto-negotiation":null})", std::nullopt, "{}"},
      {R"({"auto-negotiation":false})", false, R"({"auto-negotiation":false})"},
      {R"({"auto-negotiation":true})", true, R"({"auto-negotiation":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Ethernet ethernet;
    ASSERT_EQ(ReadBody(c.body, ethernet), nullptr);
    EXPECT_EQ(ethernet.AutoNegotiation, c.want);
    // The body never names this key, so reading its neighbour must not set it.
    EXPECT_FALSE(ethernet.FlowControl.has_value());
    EXPECT_EQ(WriteBody(ethernet), c.written);
  }
}

TEST(JsonReadTest, ListsKeepAbsentEmptyAndNullEntriesApart) {
  Root root;
  // Null leaves the optional list unset while [] sets it to an empty list. Both come back as they
  // were read, so the two states must not be folded into one.
  ASSERT_EQ(ReadBody(R"({"logical-interface":null,"physical-interface":[]})", root), nullptr);
  EXPECT_FALSE(root.LogicalInterface.has_value());
  ASSERT_TRUE(root.PhysicalInterface.has_value());
  EXPECT_TRUE(root.PhysicalInterface->empty());
  EXPECT_EQ(WriteBody(root), R"({"logical-interface":null,"physical-interface":[]})");

  Root with_null;
  ASSERT_EQ(ReadBody(R"({"logical-interface":[null,{"index":2}]})", with_null), nullptr);
  ASSERT_EQ(with_null.LogicalInterface->size(), 2u);
  // A null entry keeps its place as an unset optional. Dropping it would shrink the list to one
  // and move index 2 to the front.
  EXPECT_FALSE((*with_null.LogicalInterface)[0].has_value());
  EXPECT_EQ((*with_null.LogicalInterface)[1]->Index, 2);
  EXPECT_EQ(WriteBody(with_null),
            R"({"logical-interface":[null,{"index":2}],"physical-interface":null})");
}

TEST(JsonReadTest, KeysMatchExactlyFirstThenIgnoringAsciiCase) {
  struct Case {
    std::string_view body;
    std::string_view duplex;
  };
  // With both spellings present the exact key wins whichever comes first, so the third and fourth
  // bodies both give "full". Case is the only leeway: an extra hyphen or letter makes the key
  // unknown, and the field stays empty.
  const Case cases[] = {
      {R"({"Duplex":"full"})", "full"},
      {R"({"DUPLEX":"half"})", "half"},
      {R"({"duplex":"full","Duplex":"half"})", "full"},
      {R"({"Duplex":"half","duplex":"full"})", "full"},
      {R"({"du-plex":"full","duplexx":"half"})", ""},
      {R"({"duplex":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Ethernet ethernet;
    ASSERT_EQ(ReadBody(c.body, ethernet), nullptr);
    EXPECT_EQ(ethernet.Duplex.value, c.duplex);
  }
}

TEST(JsonReadTest, IgnoresUnknownKeysAtEveryDepth) {
  OrvexLumatrixInterfacesLumatrixInterfacesWrapper wrapper;
  // Unknown keys sit in the wrapper, the root, a list entry and its id, with nested arrays and
  // objects as values. The reader has to step over each whole value to find the known key after
  // it.
  ASSERT_EQ(ReadBody(R"({"x":[1,{"y":null}],"lumatrix-interfaces":{"z":{},
      "physical-interface":[{"name":"DCN","w":"v","id":{"q":[[]],"type":"ethernet"}}]}})",
                     wrapper),
            nullptr);
  const auto& entry = (*wrapper.LumatrixInterfaces->PhysicalInterface)[0];
  EXPECT_EQ(entry->Name, "DCN");
  EXPECT_EQ(entry->ID->Type.value, "ethernet");
}

TEST(JsonReadTest, NullLeavesScalarsAndClearsOptionals) {
  OrvexLumatrixInterfacesLumatrixinterfacesLogicalInterface entry;
  // Both fields are filled first so that null has something to act on. The plain integer has no
  // unset state and keeps 4, while the optional record is cleared.
  entry.Index = 4;
  entry.ID.emplace();
  ASSERT_EQ(ReadBody(R"({"index":null,"id":null})", entry), nullptr);
  EXPECT_EQ(entry.Index, 4);
  EXPECT_FALSE(entry.ID.has_value());
}

TEST(JsonReadTest, WrongTypesFailTheWholeRead) {
  struct Case {
    std::string_view body;
    std::string_view reason;
  };
  // The reason names only the innermost key, not the path to it. An integer must be written
  // without fraction or exponent, so 1e2 fails although it equals 100. 9223372036854775808 is one
  // above INT64_MAX and must fail instead of wrapping. A list entry has no key and is reported
  // under its list, and a wrong outermost value is reported under the record's type name.
  const Case cases[] = {
      {R"({"lumatrix-interfaces":{"routes":{"ipv4-static-route":[{"destination":5}]}}})",
       R"(cannot read number into text field "destination")"},
      {R"({"lumatrix-interfaces":{"logical-interface":[{"index":"1"}]}})",
       R"(cannot read string into integer field "index")"},
      {R"({"lumatrix-interfaces":{"logical-interface":[{"index":1.5}]}})",
       R"(cannot read number into integer field "index": not an integer within the 64-bit signed range)"},
      {R"({"lumatrix-interfaces":{"logical-interface":[{"index":1e2}]}})",
       R"(cannot read number into integer field "index": not an integer within the 64-bit signed range)"},
      {R"({"lumatrix-interfaces":{"logical-interface":[{"index":9223372036854775808}]}})",
       R"(cannot read number into integer field "index": not an integer within the 64-bit signed range)"},
      {R"({"lumatrix-interfaces":{"physical-interface":[{"properties":{"ethernet":{"duplex":5}}}]}})",
       R"(cannot read number into enumeration field "duplex")"},
      {R"({"lumatrix-interfaces":{"physical-interface":[{"properties":{"ethernet":{"flow-control":"true"}}}]}})",
       R"(cannot read string into boolean field "flow-control")"},
      {R"({"lumatrix-interfaces":[]})",
       R"(cannot read array into record field "lumatrix-interfaces")"},
      {R"({"lumatrix-interfaces":{"logical-interface":{}}})",
       R"(cannot read object into list field "logical-interface")"},
      {R"({"lumatrix-interfaces":{"logical-interface":[1]}})",
       R"(cannot read number into entry of list field "logical-interface")"},
      {R"("text")",
       "cannot read string into record OrvexLumatrixInterfacesLumatrixInterfacesWrapper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    OrvexLumatrixInterfacesLumatrixInterfacesWrapper wrapper;
    auto error = ReadBody(c.body, wrapper);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Text(), c.reason);
  }
}

TEST(JsonReadTest, IntegersAcceptTheWholeSignedRange) {
  struct Case {
    std::string_view body;
    int64_t want;
  };
  // Both ends of the range must be read exactly. A detour through double would round
  // 9223372036854775807 up to 2^63, which no longer fits.
  const Case cases[] = {
      {R"({"metric":9223372036854775807})", INT64_MAX},
      {R"({"metric":-9223372036854775808})", INT64_MIN},
      {R"({"metric":-0})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Group group;
    ASSERT_EQ(ReadBody(c.body, group), nullptr);
    EXPECT_EQ(group.Metric, c.want);
  }
  // One below INT64_MIN has to be refused, not clamped.
  Group group;
  EXPECT_NE(ReadBody(R"({"metric":-9223372036854775809})", group), nullptr);
}

TEST(JsonReadTest, DocumentDefaultsAreNotApplied) {
  // An empty object leaves the booleans unset instead of giving them a value, so callers can still
  // tell that the sender said nothing.
  Group group;
  ASSERT_EQ(ReadBody("{}", group), nullptr);
  EXPECT_FALSE(group.Active.has_value());
  EXPECT_FALSE(group.Static.has_value());
  EXPECT_EQ(group.Metric, 0);
}

TEST(JsonWriteTest, OmitRulesAndAlwaysWrittenLists) {
  // The record is built inside the function, which lets one table hold cases of different record
  // types.
  struct Case {
    std::string_view name;
    std::function<std::string()> write;
    std::string_view want;
  };
  // The two lists have no omit rule: unset gives null and empty gives []. Routes and the wrapper's
  // record are left out until set, but once set they are written even when nothing inside is, as
  // "empty routes" shows. Zero metric is dropped because a plain integer cannot show it was set,
  // while an optional false is kept.
  const Case cases[] = {
      {"fresh root", [] { return WriteBody(Root{}); },
       R"({"logical-interface":null,"physical-interface":null})"},
      {"empty lists",
       [] {
         Root root;
         root.LogicalInterface.emplace();
         root.PhysicalInterface.emplace();
         return WriteBody(root);
       },
       R"({"logical-interface":[],"physical-interface":[]})"},
      {"empty routes",
       [] {
         Root root;
         root.Routes.emplace();
         return WriteBody(root);
       },
       R"({"logical-interface":null,"physical-interface":null,"routes":{"ipv4-static-route":null}})"},
      {"fresh static route",
       [] { return WriteBody(OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute{}); },
       R"({"next-hop":null})"},
      {"fresh wrapper",
       [] { return WriteBody(OrvexLumatrixInterfacesLumatrixInterfacesWrapper{}); }, "{}"},
      {"zero metric, false static",
       [] {
         Group group;
         group.Static = false;
         return WriteBody(group);
       },
       R"({"static":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.want) << c.name;
}

TEST(NextHopTest, JoinsTheTwoPartsInOneObject) {
  struct Case {
    std::function<void(NextHop&)> fill;
    std::string_view want;
  };
  // The group's keys come before index and ip-address whatever the order of assignment, and unset
  // fields of either part leave no gap or stray comma. With both parts empty the result is still
  // one object, {}.
  const Case cases[] = {
      {[](NextHop&) {}, "{}"},
      {[](NextHop& n) { n.OrvexLumatrixInterfacesRouteNextHopGroup.Active = true; },
       R"({"active":true})"},
      {[](NextHop& n) {
         n.OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.Index = 1;
       },
       R"({"index":1})"},
      {[](NextHop& n) {
         n.OrvexLumatrixInterfacesRouteNextHopGroup.Active = true;
         n.OrvexLumatrixInterfacesRouteNextHopGroup.Metric = 3;
         n.OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.Index = 1;
         n.OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.IPAddress =
             "10.0.0.1";
       },
       R"({"active":true,"metric":3,"index":1,"ip-address":"10.0.0.1"})"},
  };
  for (const auto& c : cases) {
    NextHop next_hop;
    c.fill(next_hop);
    EXPECT_EQ(next_hop.MarshalJSON(), c.want);
    EXPECT_EQ(next_hop.MarshalBinary(), c.want);
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopWrapper wrapper;
    wrapper.NextHop = next_hop;
    // The wrapper must nest the joined object under its key. For the first case that gives
    // {"next-hop":{}}, since a set but empty record is not omitted.
    EXPECT_EQ(WriteBody(wrapper), R"({"next-hop":)" + std::string(c.want) + "}");
  }
}

TEST(NextHopTest, SplitsOneObjectIntoBothPartsInAnyKeyOrder) {
  // Keys of the two parts are mixed with one that belongs to neither. Each part has to ignore what
  // the other owns, or the shared object could not be read twice.
  const std::string_view bodies[] = {
      R"({"index":1,"ip-address":"10.0.0.1","metric":3,"extra":true})",
      R"({"metric":3,"extra":true,"ip-address":"10.0.0.1","index":1})",
  };
  for (std::string_view body : bodies) {
    SCOPED_TRACE(body);
    NextHop direct;
    ASSERT_EQ(direct.UnmarshalJSON(body), nullptr);
    OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRoute route;
    ASSERT_EQ(ReadBody(R"({"next-hop":[)" + std::string(body) + "]}", route), nullptr);
    // Runs the same checks on the hop read directly and on the one read as a list entry. The
    // second pointer goes through the optional list and the optional entry, and stays valid
    // because route lives until the end of the outer loop's pass.
    for (const NextHop* n : {&direct, &*(*route.NextHop)[0]}) {
      EXPECT_EQ(n->OrvexLumatrixInterfacesRouteNextHopGroup.Metric, 3);
      EXPECT_FALSE(n->OrvexLumatrixInterfacesRouteNextHopGroup.Active.has_value());
      EXPECT_EQ(
          n->OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.Index, 1);
      EXPECT_EQ(
          n->OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.IPAddress,
          "10.0.0.1");
    }
  }
}

TEST(NextHopTest, AFailingOwnPartKeepsTheGroupPartAlreadyRead) {
  NextHop next_hop;
  next_hop.OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.IPAddress =
      "kept";
  // Metric suits the group, but the string index makes the other part fail. The group is read
  // first and is not rolled back, so metric is 3 afterwards while "kept" survives in the failing
  // part. Callers must not take a failed read to mean an untouched record here.
  auto error = next_hop.UnmarshalJSON(R"({"metric":3,"index":"1"})");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(next_hop.OrvexLumatrixInterfacesRouteNextHopGroup.Metric, 3);
  EXPECT_EQ(next_hop.OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1
                .IPAddress,
            "kept");
  // Text after the closing brace fails the read even though the object itself is valid.
  EXPECT_NE(NextHop().UnmarshalJSON(R"({"metric":3} x)"), nullptr);
}

}  // namespace
}  // namespace tandor::models
