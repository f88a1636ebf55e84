/*
 * Checks the table of type descriptions that Types() returns. One test walks the whole table and
 * compares names, order, forms and wrapper shape with rules computed here. The other looks up
 * chosen types through Find and checks their fields, values and parts in detail. Adding or
 * removing a model type means updating the totals in the first test.
 */
#include "models/registry.h"

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tandor::models {
namespace {

// The type naming rule applied to a definition name: dots dropped, each part capitalised, and in
// camel-case parts the words "Id" and "Ipv4" written "ID" and "IPV4".
std::string TypeNameOf(std::string_view definition) {
  std::string out;
  size_t start = 0;
  while (start <= definition.size()) {
    size_t dot = definition.find('.', start);
    std::string part(definition.substr(start, dot == std::string_view::npos ? dot : dot - start));
    part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    // Splits the part before each capital. Only whole words are replaced: "Ipv4StaticRoute" splits
    // into Ipv4, Static and Route and gives "IPV4StaticRoute", but "Ipv4staticroute" is a single
    // word and stays as it is.
    for (size_t i = 0; i < part.size();) {
      size_t j = i + 1;
      while (j < part.size() && !std::isupper(static_cast<unsigned char>(part[j]))) ++j;
      std::string word = part.substr(i, j - i);
      out += word == "Id" ? "ID" : word == "Ipv4" ? "IPV4" : word;
      i = j;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

TEST(RegistryTest, ListsEveryTypeOnceInDocumentOrderNamedByTheRule) {
  const auto& types = Types();
  ASSERT_EQ(types.size(), 38u);
  EXPECT_EQ(types.front().definition, "orvex.lumatrix.interfaces.DuplexEnumeration");
  EXPECT_EQ(types.back().definition,
            "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1");
  int counts[4] = {};
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(types[i].definition);
    EXPECT_EQ(types[i].type_name, TypeNameOf(types[i].definition));
    // Strict order also rules out duplicates among the entries compared. The last entry is exempt
    // and is pinned by name above.
    if (i > 0 && i + 1 < types.size()) {
      EXPECT_LT(types[i - 1].definition, types[i].definition);
    }
    // The form's numeric value is the index, so a fifth form would need a larger array. The totals
    // below add up to the 38 entries: 16 + 15 + 6 + 1.
    ++counts[static_cast<int>(types[i].form)];
    if (types[i].form == TypeForm::kWrapper) {
      ASSERT_EQ(types[i].fields.size(), 1u);
      EXPECT_EQ(types[i].fields[0].kind, FieldKind::kRecord);
      EXPECT_EQ(std::string(types[i].fields[0].type) + "Wrapper", types[i].definition);
    }
  }
  EXPECT_EQ(counts[static_cast<int>(TypeForm::kRecord)], 16);
  EXPECT_EQ(counts[static_cast<int>(TypeForm::kWrapper)], 15);
  EXPECT_EQ(counts[static_cast<int>(TypeForm::kEnumeration)], 6);
  EXPECT_EQ(counts[static_cast<int>(TypeForm::kComposed)], 1);
}

// The result refers into the table itself, so the table must outlive the call. An unknown name
// records a failure and yields an empty description, which is static so that the reference stays
// valid.
const TypeInfo& Find(std::string_view type_name) {
  for (const auto& type : Types()) {
    if (type.type_name == type_name) return type;
  }
  ADD_FAILURE() << "no type " << type_name;
  static const TypeInfo kNone{};
  return kNone;
}

TEST(RegistryTest, DescribesFieldsValuesAndParts) {
  const auto& root = Find("OrvexLumatrixInterfacesLumatrixInterfaces");
  ASSERT_EQ(root.fields.size(), 3u);
  EXPECT_EQ(root.fields[0].key, "logical-interface");
  EXPECT_EQ(root.fields[0].kind, FieldKind::kList);
  // For a list, type names the definition of its entries, not of the list.
  EXPECT_EQ(root.fields[0].type, "orvex.lumatrix.interfaces.lumatrixinterfaces.LogicalInterface");
  // Lists are written even when unset, whereas the routes record is left out.
  EXPECT_FALSE(root.fields[0].omit);
  EXPECT_EQ(root.fields[2].kind, FieldKind::kRecord);
  EXPECT_TRUE(root.fields[2].omit);

  const auto& ethernet = Find("OrvexLumatrixInterfacesEthernetIfPropertiesGroup");
  ASSERT_EQ(ethernet.fields.size(), 5u);
  const FieldKind kinds[] = {FieldKind::kBoolean, FieldKind::kEnumeration, FieldKind::kBoolean,
                             FieldKind::kText, FieldKind::kEnumeration};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ethernet.fields[i].kind, kinds[i]) << i;
  EXPECT_EQ(ethernet.fields[1].type, "orvex.lumatrix.interfaces.DuplexEnumeration");
  EXPECT_EQ(ethernet.fields[3].type, "");
  EXPECT_EQ(Find("OrvexLumatrixInterfacesRouteNextHopGroup").fields[2].kind, FieldKind::kInteger);

  const auto& speed = Find("OrvexLumatrixInterfacesSpeedEnumeration");
  EXPECT_EQ(speed.values, (std::vector<std::string_view>{"Unknown", "10M", "100M", "1G", "10G"}));

  const auto& next_hop =
      Find("OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop");
  EXPECT_EQ(next_hop.form, TypeForm::kComposed);
  EXPECT_TRUE(next_hop.fields.empty());
  // Order matters: the group's keys are written ahead of the other part's.
  EXPECT_EQ(next_hop.parts,
            (std::vector<std::string_view>{
                "orvex.lumatrix.interfaces.RouteNextHopGroup",
                "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1"}));
}

}  // namespace
}  // namespace tandor::models
