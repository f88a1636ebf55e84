/*
 * Guards the API document embedded as text in two forms, as written and flat, and what the loader
 * makes of it. The text tests parse each form, print it again with Pretty and demand identical
 * bytes, which fixes the layout of the committed text. The document tests then work on
 * LoadedDocument: they resolve references, show that the forms differ in one lifted definition,
 * and check paths, operations and parameters. Totals such as 19 paths and 60 operations are fixed
 * on purpose, so a change to the document has to be repeated here.
 */
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "loaded_document.h"

namespace tandor {
namespace {

namespace json = boost::json;
using testing::LoadedDocument;

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          // The escape takes a backslash, "u", four hex digits and the terminating null, 7 bytes
          // in all. The value is below 0x20 here, so it can't need more digits.
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The committed layout: two spaces per level, one member or element per line, ": " after keys.
void Pretty(std::string& out, const json::value& v, int depth) {
  // Members sit one level deeper than the bracket that closes them: at depth 0 they get two spaces
  // and the closing bracket none.
  const std::string inner(2 * (depth + 1), ' ');
  const std::string outer(2 * depth, ' ');
  switch (v.kind()) {
    case json::kind::object: {
      const json::object& o = v.get_object();
      // Empty containers stay on one line. Without this early return an empty object would be
      // printed as two brackets with a blank line between them.
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : o) {
        // The comma goes before each member but the first, so none is left after the last one.
        // Members come in the order they were parsed, since Boost.JSON keeps it.
        if (!first) out += ",\n";
        first = false;
        out += inner;
        AppendString(out, key);
        out += ": ";
        Pretty(out, member, depth + 1);
      }
      out += "\n" + outer + "}";
      return;
    }
    case json::kind::array: {
      const json::array& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ",\n";
        out += inner;
        Pretty(out, a[i], depth + 1);
      }
      out += "\n" + outer + "]";
      return;
    }
    case json::kind::string:
      AppendString(out, v.get_string());
      return;
    default:
      // Numbers, booleans and null are left to Boost.JSON, so a number in the document must be
      // spelled the way that library writes it.
      out += json::serialize(v);
  }
}

struct Form {
  const char* name;
  std::string_view bytes;
};
const Form kForms[] = {{"as written", restapi::SwaggerJSON}, {"flat", restapi::FlatSwaggerJSON}};

TEST(EmbeddedDocumentText, FollowsTheLayoutRule) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    boost::system::error_code ec;
    // With an error code, malformed text is reported by the assertion below instead of an
    // exception.
    json::value parsed = json::parse(form.bytes, ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string again;
    Pretty(again, parsed, 0);
    // EXPECT_TRUE on the comparison prints just this message on a mismatch, where EXPECT_EQ would
    // dump both long texts.
    EXPECT_TRUE(again == form.bytes) << "the text is not the canonical two-space layout";
    // Pretty writes no final newline, so the text must not have one either. Empty text has already
    // failed to parse, so back() is defined.
    EXPECT_NE(form.bytes.back(), '\n');
    EXPECT_GE(form.bytes.size(), 70'000u);
    EXPECT_LE(form.bytes.size(), 90'000u);
    for (size_t i = 0; i < form.bytes.size(); ++i) {
      // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
      // without the cast. The fatal assertion stops at the first such byte.
      ASSERT_LT(static_cast<unsigned char>(form.bytes[i]), 0x80) << "non-ASCII byte at " << i;
    }
  }
  // All of the difference is the lifted definition.
  EXPECT_GT(restapi::FlatSwaggerJSON.size(), restapi::SwaggerJSON.size());
}

TEST(EmbeddedDocumentText, PrettyPrinterNoticesAnotherLayout) {
  const json::value v = json::parse(R"({"a":[1,{"b":"x\ny"}],"c":{}})");
  std::string out;
  Pretty(out, v, 0);
  // The value "x\ny" is parsed into a real newline and must come back as an escape, while the
  // empty object stays "{}".
  EXPECT_EQ(out,
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x\\ny\"\n    }\n  ],\n  \"c\": {}\n}");
  // The compact form of the same value differs, which shows that the round trip can tell two
  // layouts apart.
  EXPECT_NE(out, json::serialize(v));
}

// Walks the whole tree depth first and appends the references it meets, repeats included. A member
// named "$ref" that isn't a string isn't collected, but it is still searched for references inside
// it.
void CollectRefs(const json::value& v, std::vector<std::string>& refs) {
  if (v.is_object()) {
    for (const auto& [key, member] : v.get_object()) {
      if (key == "$ref" && member.is_string()) refs.emplace_back(member.get_string());
      CollectRefs(member, refs);
    }
  } else if (v.is_array()) {
    for (const auto& e : v.get_array()) CollectRefs(e, refs);
  }
}

TEST(EmbeddedDocument, EveryRefResolvesWithinItsOwnForm) {
  const openapi::ApiDocument& doc = LoadedDocument();
  // Each form is checked against its own definitions. The as-written form would fail if it
  // referred to the lifted definition, which exists only in the flat one.
  for (const json::value* form : {&doc.OrigSpec(), &doc.Spec()}) {
    const json::object& definitions = form->at("definitions").get_object();
    std::vector<std::string> refs;
    CollectRefs(*form, refs);
    // At least the 15 GET replies and the 30 bodies refer to wrappers.
    EXPECT_GT(refs.size(), 45u);
    constexpr std::string_view kPrefix = "#/definitions/";
    for (const std::string& ref : refs) {
      // The fatal assertion protects the next line: substr throws when the reference is shorter
      // than the prefix.
      ASSERT_EQ(ref.rfind(kPrefix, 0), 0u) << ref;
      EXPECT_TRUE(definitions.contains(ref.substr(kPrefix.size()))) << ref;
    }
  }
}

TEST(EmbeddedDocument, FormsDifferOnlyInTheLiftedNextHopPart) {
  const openapi::ApiDocument& doc = LoadedDocument();
  constexpr std::string_view kNextHop =
      "orvex.lumatrix.interfaces.lumatrixinterfaces.routes.ipv4staticroute.NextHop";
  constexpr std::string_view kLifted =
      "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1";
  // These are copies, because the test edits them below and the loaded document is const.
  json::object as_written = doc.OrigSpec().get_object();
  json::object flat = doc.Spec().get_object();
  EXPECT_EQ(as_written.at("definitions").get_object().size(), 37u);
  EXPECT_EQ(flat.at("definitions").get_object().size(), 38u);

  // Index 1 is the second part of allOf. It is copied, as it is needed again further down to
  // restore the flat form.
  const json::value inline_part = as_written.at("definitions").at(kNextHop).at("allOf").at(1);
  json::object lifted = flat.at("definitions").at(kLifted).get_object();
  // The lifted definition ends with the one vendor extension naming the record's package.
  ASSERT_FALSE(lifted.empty());
  // Taking the last member relies on insertion order. It is removed before the comparison because
  // the inline part has no such extension.
  const auto& last = *(lifted.end() - 1);
  EXPECT_EQ(last.key().substr(0, 2), "x-");
  EXPECT_EQ(last.value(), "models");
  lifted.erase(last.key());
  EXPECT_EQ(json::value(lifted), inline_part);

  // Undo the lifting; what remains must be the same document.
  flat.at("definitions").as_object().erase(kLifted);
  // Erasing may move another member into the gap, which does no harm: Boost.JSON compares objects
  // without regard to member order. For the same reason a mere difference in order between the
  // forms isn't noticed here.
  flat.at("definitions").at(kNextHop).at("allOf").at(1) = inline_part;
  EXPECT_TRUE(json::value(flat) == json::value(as_written)) << "the forms differ elsewhere";
}

TEST(EmbeddedDocument, TopLevelMembers) {
  const json::object& root = LoadedDocument().OrigSpec().get_object();
  std::vector<std::string> keys;
  for (const auto& member : root) keys.emplace_back(member.key());
  // A vector is compared, so the order of the top-level members counts too. There is no "basePath"
  // among them, which fits the empty BasePath() below.
  EXPECT_EQ(keys, (std::vector<std::string>{"consumes", "produces", "swagger", "info", "host",
                                            "paths", "definitions"}));
  EXPECT_EQ(root.at("swagger"), "2.0");
  EXPECT_EQ(root.at("info").at("title"), "orvex-lumatrix-interfaces API");
  EXPECT_EQ(root.at("info").at("version"), "1.0");
  EXPECT_EQ(root.at("host"), "localhost:1234");
  EXPECT_EQ(LoadedDocument().Title(), "orvex-lumatrix-interfaces API");
  EXPECT_EQ(LoadedDocument().BasePath(), "");
}

TEST(EmbeddedDocument, PathsAndOperations) {
  const openapi::ApiDocument& doc = LoadedDocument();
  EXPECT_EQ(doc.Spec().at("paths").get_object().size(), 19u);
  EXPECT_EQ(doc.OrigSpec().at("paths").get_object().size(), 19u);
  ASSERT_EQ(doc.Operations().size(), 60u);
  std::map<std::string, int> per_method;
  for (const auto& op : doc.Operations()) {
    ++per_method[op.method];
    EXPECT_EQ(op.path.back(), '/') << op.path;
    // Keys named in the template are declared in path order, outermost first.
    std::vector<std::string> in_template;
    for (size_t open = op.path.find('{'); open != std::string::npos;
         open = op.path.find('{', open + 1)) {
      // The length leaves out both braces. In "/a={index}/" they stand at 3 and 9, so 9 - 3 - 1 =
      // 5 characters are taken, "index". The search then resumes one past the opening brace.
      in_template.push_back(op.path.substr(open + 1, op.path.find('}', open) - open - 1));
    }
    std::vector<std::string> declared;
    for (const auto* p : op.PathParameters()) declared.push_back(p->name);
    EXPECT_EQ(declared, in_template) << op.method << " " << op.path;
  }
  // Four methods on each of 19 paths would make 76 operations; with 60, not every path offers
  // every method.
  EXPECT_EQ(per_method,
            (std::map<std::string, int>{{"DELETE", 15}, {"GET", 15}, {"POST", 15}, {"PUT", 15}}));
}

// Expected analysis of one operation. body_name leaves out the common prefix held in kL and the
// ".body-param" ending, both of which the test adds.
struct AnalysedCase {
  const char* method;
  const char* path;
  std::vector<openapi::ParameterSpec> path_parameters;
  const char* body_name;  // null when the operation has no body
};

TEST(EmbeddedDocument, LoaderAnalysisOfOneOperationPerShape) {
  const openapi::ParameterSpec kIndex{"index", "path", "integer", "int64", true, ""};
  const openapi::ParameterSpec kName{"name", "path", "string", "", true, ""};
  const openapi::ParameterSpec kDestination{"destination", "path", "string", "", true, ""};
  const std::string kL = "orvex.lumatrix.interfaces.lumatrixinterfaces.";
  const AnalysedCase cases[] = {
      {"GET", "/data/lumatrix-interfaces/", {}, nullptr},
      {"POST", "/data/lumatrix-interfaces/routes/", {}, "Routes"},
      {"DELETE", "/data/lumatrix-interfaces/logical-interface={index}/state/", {kIndex}, nullptr},
      {"PUT",
       "/data/lumatrix-interfaces/logical-interface={index}/properties/ipv4/",
       {kIndex},
       "logicalinterface.properties.Ipv4"},
      {"GET", "/data/lumatrix-interfaces/physical-interface={name}/", {kName}, nullptr},
      {"POST",
       "/data/lumatrix-interfaces/physical-interface={name}/id/",
       {kName},
       "physicalinterface.Id"},
      {"POST",
       "/data/lumatrix-interfaces/routes/ipv4-static-route={destination}/next-hop/",
       {kDestination},
       "routes.ipv4staticroute.NextHop"},
      {"PUT",
       "/data/lumatrix-interfaces/routes/ipv4-static-route={destination}/next-hop={index}/",
       {kDestination, kIndex},
       "routes.ipv4staticroute.NextHop"},
  };
  const std::vector<std::string> kMediaTypes = {"application/yang-data+json"};
  for (const AnalysedCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const openapi::OperationSpec* found = nullptr;
    for (const auto& op : LoadedDocument().Operations()) {
      if (op.method == c.method && op.path == c.path) found = &op;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->consumes, kMediaTypes);
    EXPECT_EQ(found->produces, kMediaTypes);
    const auto path_parameters = found->PathParameters();
    ASSERT_EQ(path_parameters.size(), c.path_parameters.size());
    for (size_t i = 0; i < path_parameters.size(); ++i) {
      const auto& want = c.path_parameters[i];
      EXPECT_EQ(path_parameters[i]->name, want.name);
      EXPECT_EQ(path_parameters[i]->type, want.type);
      EXPECT_EQ(path_parameters[i]->format, want.format);
      EXPECT_TRUE(path_parameters[i]->required);
    }
    const openapi::ParameterSpec* body = found->BodyParameter();
    if (!c.body_name) {
      EXPECT_EQ(body, nullptr);
      // Without a body the path parameters must be the whole list, so an extra parameter of
      // another kind would be caught here.
      EXPECT_EQ(found->parameters.size(), c.path_parameters.size());
      continue;
    }
    ASSERT_NE(body, nullptr);
    // "physicalinterface.Id" is completed by the prefix; ".body-param" then gives the parameter
    // name, and "Wrapper" the definition it refers to.
    const std::string record = kL + c.body_name;
    EXPECT_EQ(body->name, record + ".body-param");
    EXPECT_EQ(body->schema_ref, "#/definitions/" + record + "Wrapper");
    EXPECT_FALSE(body->required);
    // Addresses are compared, not contents: BodyParameter must return the last element of the
    // operation's own parameter list.
    EXPECT_EQ(&found->parameters.back(), body) << "the body follows the path parameters";
  }
}

}  // namespace
}  // namespace tandor
