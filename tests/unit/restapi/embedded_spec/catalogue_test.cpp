/*
 * Checks the constant table kOperations and the naming function OperationID against the embedded
 * API document. Names expected in the table are derived a second time here, from the document's
 * definition names, by ParseName and TypeName, which are themselves pinned to fixed strings. The
 * tests go from the naming rule, through order and counts, to a comparison of each row with its
 * operation, path parameters, body and replies. A change to the document therefore has to be
 * matched in the table, and the other way round.
 */
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "loaded_document.h"

namespace tandor::orvex_lumatrix_interfaces {
namespace {

using testing::LoadedDocument;

TEST(OperationID, FormsTheNameFromMethodAndTemplate) {
  const struct {
    std::string_view method, path, id;
  } cases[] = {
      {"GET", "/data/lumatrix-interfaces/", "GetDataLumatrixInterfaces"},
      {"POST", "/data/lumatrix-interfaces/logical-interface/",
       "PostDataLumatrixInterfacesLogicalInterface"},
      {"PUT", "/data/lumatrix-interfaces/logical-interface={index}/",
       "PutDataLumatrixInterfacesLogicalInterfaceIndex"},
      {"PUT", "/data/lumatrix-interfaces/logical-interface={index}/properties/ipv4/",
       "PutDataLumatrixInterfacesLogicalInterfaceIndexPropertiesIPV4"},
      {"DELETE", "/data/lumatrix-interfaces/physical-interface={name}/id/",
       "DeleteDataLumatrixInterfacesPhysicalInterfaceNameID"},
      {"GET", "/data/lumatrix-interfaces/routes/ipv4-static-route={destination}/next-hop={index}/",
       "GetDataLumatrixInterfacesRoutesIPV4StaticRouteDestinationNextHopIndex"},
      {"POST", "/data/lumatrix-interfaces/routes/ipv4-static-route={destination}/next-hop/",
       "PostDataLumatrixInterfacesRoutesIPV4StaticRouteDestinationNextHop"},
      // Method case is normalised; runs of separators and a missing trailing "/" add nothing;
      // only whole pieces "id" and "ipv4" are special.
      {"delete", "//a--b=={c}}", "DeleteABC"},
      {"pUT", "/x/idx/ipv4s/ids", "PutXIdxIpv4sIds"},
      {"GET", "", "Get"},
  };
  // In "logical-interface={index}" the characters "-", "=", "{" and "}" all separate pieces, which
  // gives Logical, Interface and Index. The method comes first as one more capitalised word, so an
  // empty path leaves just "Get".
  for (const auto& c : cases) {
    EXPECT_EQ(OperationID(c.method, c.path), c.id) << c.method << " " << c.path;
  }
}

TEST(Catalogue, RowsAreSortedDistinctAndSpreadOverTheMethods) {
  ASSERT_EQ(kOperations.size(), 60u);
  std::map<std::string_view, int> per_method;
  for (size_t i = 0; i < kOperations.size(); ++i) {
    ++per_method[kOperations[i].method];
    // Strictly less covers two rules at once: the ids are in ascending order and no id occurs
    // twice.
    if (i > 0) {
      EXPECT_LT(kOperations[i - 1].id, kOperations[i].id);
    }
  }
  EXPECT_EQ(per_method, (std::map<std::string_view, int>{
                            {"DELETE", 15}, {"GET", 15}, {"POST", 15}, {"PUT", 15}}));
  // These checks run at compile time, so they also require that the table and TakesBody stay
  // usable in constant expressions.
  static_assert(kOperations[0].id == "DeleteDataLumatrixInterfaces");
  static_assert(kOperations[0].template_number == 1 && !kOperations[0].TakesBody());
}

TEST(Catalogue, IDsOfTheDocumentAreExactlyTheCatalogue) {
  std::vector<std::string> from_document;
  for (const auto& op : LoadedDocument().Operations()) {
    from_document.push_back(OperationID(op.method, op.path));
  }
  // Only the document's side is sorted, since its operations needn't come in id order. The
  // catalogue is taken as it stands, so a missing, extra, repeated or misplaced row makes the
  // vectors differ.
  std::sort(from_document.begin(), from_document.end());
  std::vector<std::string> from_catalogue;
  for (const Operation& row : kOperations) from_catalogue.emplace_back(row.id);
  EXPECT_EQ(from_document, from_catalogue);
}

// The parse name: the body parameter's name cut at "." and "-", the first piece in lower case,
// each later piece with a capital first letter.
std::string ParseName(std::string_view parameter_name) {
  std::string out;
  bool first = true;
  size_t start = 0;
  // With "<=" the loop also visits the end position, where substr yields an empty piece that is
  // skipped. An empty name thus ends after one round with an empty result.
  while (start <= parameter_name.size()) {
    size_t end = parameter_name.find_first_of(".-", start);
    if (end == std::string_view::npos) end = parameter_name.size();
    std::string piece(parameter_name.substr(start, end - start));
    if (!piece.empty()) {
      // Only the first letter of a piece changes, so "Id" stays "Id" and isn't turned into "ID" as
      // in TypeName. "routes.Id.body-param" becomes "routesIdBodyParam".
      piece[0] = first ? static_cast<char>(std::tolower(piece[0]))
                       : static_cast<char>(std::toupper(piece[0]));
      out += piece;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

// The models type name of a definition: dots dropped, each part capitalised, and in camel-case
// parts the words "Id" and "Ipv4" written "ID" and "IPV4".
std::string TypeName(std::string_view definition) {
  std::string out;
  size_t start = 0;
  while (start <= definition.size()) {
    size_t end = definition.find('.', start);
    if (end == std::string_view::npos) end = definition.size();
    std::string part(definition.substr(start, end - start));
    // The start moves on before the empty check; otherwise the continue for an empty part would
    // repeat the same part forever.
    start = end + 1;
    if (part.empty()) continue;
    // This must be read before the first letter is raised. Afterwards each part would look like
    // camel case, and a lower-case part "id" would come out as "ID" instead of "Id".
    const bool camel = std::isupper(static_cast<unsigned char>(part[0]));
    part[0] = static_cast<char>(std::toupper(part[0]));
    if (!camel) {
      out += part;
      continue;
    }
    // Each word runs from one capital to just before the next. "Ipv4StaticRouteWrapper" splits
    // into Ipv4, Static, Route and Wrapper, and only the first is rewritten, giving
    // "IPV4StaticRouteWrapper".
    for (size_t w = 0; w < part.size();) {
      size_t next = w + 1;
      while (next < part.size() && !std::isupper(static_cast<unsigned char>(part[next]))) ++next;
      std::string word = part.substr(w, next - w);
      out += word == "Id" ? "ID" : word == "Ipv4" ? "IPV4" : word;
      w = next;
    }
  }
  return out;
}

// The row comparison below trusts these two helpers for its expected values, so a mistake in them
// should show up here first.
TEST(Catalogue, NamingHelpersOfThisTest) {
  EXPECT_EQ(
      ParseName("orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.Id.body-param"),
      "orvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIdBodyParam");
  EXPECT_EQ(TypeName("orvex.lumatrix.interfaces.lumatrixinterfaces.routes.Ipv4StaticRouteWrapper"),
            "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIPV4StaticRouteWrapper");
  EXPECT_EQ(TypeName("orvex.lumatrix.interfaces.lumatrixinterfaces.routes.ipv4staticroute.NextHop"),
            "OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop");
  EXPECT_EQ(TypeName("orvex.lumatrix.interfaces.lumatrixinterfaces.logicalinterface.IdWrapper"),
            "OrvexLumatrixInterfacesLumatrixinterfacesLogicalinterfaceIDWrapper");
}

// What the operations of one family have in common: the path parameter names, outermost first, and
// whether there is a body.
struct FamilyShape {
  std::vector<std::string> path_parameters;
  bool body;
};

// A family without an entry makes at() throw in the caller, so a new Family value needs a line
// here before its rows can pass.
const std::map<Family, FamilyShape>& Shapes() {
  static const std::map<Family, FamilyShape> shapes = {
      {Family::A, {{}, false}},
      {Family::B, {{"index"}, false}},
      {Family::C, {{"name"}, false}},
      {Family::D, {{"destination"}, false}},
      {Family::E, {{"destination", "index"}, false}},
      {Family::F, {{}, true}},
      {Family::G, {{"index"}, true}},
      {Family::H, {{"name"}, true}},
      {Family::I, {{"destination"}, true}},
      {Family::J, {{"destination", "index"}, true}},
  };
  return shapes;
}

// The wrapper definition that a path's operations refer to, from any of them that carries one.
std::string WrapperRefOf(const std::string& path) {
  // Either source will do: the schema of a 200 reply or that of a body parameter. A DELETE entry
  // may offer neither, so the search goes on to the next method. If none has one, the empty result
  // fails the caller's prefix assertion.
  const auto& item = LoadedDocument().Spec().at("paths").at(path).get_object();
  for (const auto& [method, op] : item) {
    const auto& o = op.get_object();
    if (const auto* r = o.at("responses").get_object().if_contains("200")) {
      return std::string(r->at("schema").at("$ref").get_string());
    }
    for (const auto& p : o.at("parameters").get_array()) {
      if (p.at("in") == "body") return std::string(p.at("schema").at("$ref").get_string());
    }
  }
  return {};
}

TEST(Catalogue, RowsMatchTheDocument) {
  // Boost.JSON objects keep insertion order, so this is the order of the paths in the document.
  // template_number counts from 1 in that order: number 1 is paths[0]. Inserting or moving a path
  // in the document shifts the numbers of those after it.
  std::vector<std::string> paths;
  for (const auto& member : LoadedDocument().Spec().at("paths").get_object()) {
    paths.emplace_back(member.key());
  }
  constexpr std::string_view kDefinitions = "#/definitions/";
  for (const Operation& row : kOperations) {
    SCOPED_TRACE(std::string(row.id));
    const openapi::OperationSpec* op = nullptr;
    for (const auto& candidate : LoadedDocument().Operations()) {
      if (candidate.method == row.method && candidate.path == row.path) op = &candidate;
    }
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(OperationID(row.method, row.path), row.id);
    // Both bounds are fatal assertions because the number is used as an index into paths right
    // below.
    ASSERT_GE(row.template_number, 1);
    ASSERT_LE(row.template_number, 19);
    EXPECT_EQ(paths[row.template_number - 1], row.path);

    const FamilyShape& shape = Shapes().at(row.family);
    std::vector<std::string> path_parameters;
    for (const auto* p : op->PathParameters()) path_parameters.push_back(p->name);
    EXPECT_EQ(path_parameters, shape.path_parameters);
    EXPECT_EQ(op->BodyParameter() != nullptr, shape.body);
    EXPECT_EQ(row.TakesBody(), shape.body);

    const std::string wrapper_ref = WrapperRefOf(op->path);
    // rfind with position 0 can match only at the start, so this is a prefix test, and it makes
    // the following substr valid.
    ASSERT_EQ(wrapper_ref.rfind(kDefinitions, 0), 0u) << wrapper_ref;
    const std::string wrapper_definition = wrapper_ref.substr(kDefinitions.size());
    ASSERT_TRUE(wrapper_definition.ends_with("Wrapper"));
    // 7 is the length of "Wrapper", whose presence was just asserted.
    // "routes.ipv4staticroute.NextHopWrapper" leaves the record "routes.ipv4staticroute.NextHop",
    // from which the parse name and the body parameter's name are built.
    const std::string record = wrapper_definition.substr(0, wrapper_definition.size() - 7);
    EXPECT_EQ(TypeName(wrapper_definition), row.wrapper);
    EXPECT_EQ(ParseName(record + ".body-param"), row.parse_name);
    std::string body_field(row.wrapper.substr(0, row.wrapper.size() - 7));
    EXPECT_EQ(body_field + "BodyParam", row.body_field);

    if (const auto* body = op->BodyParameter()) {
      EXPECT_EQ(body->name, record + ".body-param");
      EXPECT_EQ(body->schema_ref, wrapper_ref);
    }
    std::string method(row.method);
    // The document writes its method keys in lower case while the catalogue uses upper case, and
    // the lookup is case-sensitive.
    for (char& c : method) c = static_cast<char>(std::tolower(c));
    const auto& responses =
        LoadedDocument().Spec().at("paths").at(op->path).at(method).at("responses").get_object();
    // Only GET declares a 200 reply. Its schema refers to the wrapper, while its description is
    // the bare record name.
    if (row.method == "GET") {
      EXPECT_EQ(responses.at("200").at("schema").at("$ref"), wrapper_ref.c_str());
      EXPECT_EQ(responses.at("200").at("description"), record.c_str());
    } else {
      EXPECT_FALSE(responses.contains("200"));
    }
  }
}

}  // namespace
}  // namespace tandor::orvex_lumatrix_interfaces
