/*
 * Checks the string form that records write with MarshalBinary and read back with UnmarshalBinary.
 * Reads must cut surrounding NULs, replace the whole record on success and leave it alone on
 * failure. The last test contrasts this form with the reply body from WriteBody, which differs in
 * how it writes HTML characters.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_physicalinterface_id.h"
#include "models/orvex_lumatrix_interfaces_management_if_properties_group.h"
#include "models/orvex_lumatrix_interfaces_management_if_properties_group_wrapper.h"
#include "tests/unit/models/test_support.h"

namespace tandor::models {
namespace {

using Management = OrvexLumatrixInterfacesManagementIfPropertiesGroup;
using namespace std::string_literals;

TEST(BinaryTest, AbsentRecordIsEmpty) {
  EXPECT_EQ(MarshalBinary(std::optional<Management>()), "");
  EXPECT_EQ(MarshalBinary(std::optional<Management>(Management{})), "{}");
}

TEST(BinaryTest, UnmarshalTrimsNulsAndReplacesTheWholeRecord) {
  // The s suffix keeps the NUL bytes, since a plain literal would end at the first one. The second
  // text mixes NULs with spaces and a line feed on both sides.
  const std::string texts[] = {
      R"({"mode":"management"})"s + "\0\0"s,
      "\0"s + R"( {"mode":"management"} )" + "\n\0"s,
  };
  for (const auto& text : texts) {
    OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID id;
    id.Name = "DCN";
    ASSERT_EQ(id.UnmarshalBinary(R"({"description":"Management"})"s + "\0"s), nullptr);
    // The body has no name, so the earlier "DCN" must go: a read does not merge.
    EXPECT_EQ(id.Name, "");
    EXPECT_EQ(id.Description, "Management");

    Management management;
    ASSERT_EQ(management.UnmarshalBinary(text), nullptr);
    EXPECT_EQ(management.Mode.value, "management");
  }
}

TEST(BinaryTest, FailedUnmarshalLeavesTheRecordUnchanged) {
  // In order: trailing text, a second object, a wrong value type, no input, a non-object and a
  // missing closing brace.
  const std::string_view texts[] = {
      R"({"mode":"management"} x)", R"({"mode":"management"}{})", R"({"mode":1})", "", "[]",
      R"({"mode":"management")",
  };
  for (auto text : texts) {
    Management management;
    management.Mode.value = "wayside-channel";
    EXPECT_NE(management.UnmarshalBinary(text), nullptr) << text;
    EXPECT_EQ(management.Mode.value, "wayside-channel") << text;
  }
}

TEST(BinaryTest, EscapesHtmlOnlyInTheBinaryForm) {
  OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID id;
  id.Description = "<a&b>";
  EXPECT_EQ(id.MarshalBinary(), R"({"description":"\u003ca\u0026b\u003e"})");
  EXPECT_EQ(testing::WriteBody(id), R"({"description":"<a&b>"})");
  OrvexLumatrixInterfacesLumatrixinterfacesPhysicalinterfaceID back;
  ASSERT_EQ(back.UnmarshalBinary(id.MarshalBinary()), nullptr);
  EXPECT_EQ(back.Description, "<a&b>");
}

}  // namespace
}  // namespace tandor::models
