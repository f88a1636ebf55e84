#include "models/registry.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "loaded_document.h"
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.h"

namespace tandor::models {
namespace {

namespace json = boost::json;
using testing::LoadedDocument;

constexpr std::string_view kDefinitions = "#/definitions/";

std::string RefTarget(const json::value& holder) {
  std::string_view ref = holder.at("$ref").get_string();
  EXPECT_EQ(ref.substr(0, kDefinitions.size()), kDefinitions);
  return std::string(ref.substr(kDefinitions.size()));
}

std::map<std::string_view, const TypeInfo*> TypesByDefinition() {
  std::map<std::string_view, const TypeInfo*> out;
  for (const TypeInfo& t : Types()) {
    EXPECT_TRUE(out.emplace(t.definition, &t).second) << "twice: " << t.definition;
  }
  return out;
}

TypeForm FormOf(const json::object& definition) {
  if (definition.contains("allOf")) return TypeForm::kComposed;
  if (definition.contains("enum")) return TypeForm::kEnumeration;
  if (!definition.contains("type")) return TypeForm::kWrapper;
  return TypeForm::kRecord;
}

// What a property of the document says a field must be: its kind and referenced definition.
struct ExpectedField {
  FieldKind kind;
  std::string type;
};

ExpectedField Expect(const json::object& property,
                     const std::map<std::string_view, const TypeInfo*>& types) {
  if (property.contains("$ref")) {
    const std::string target = RefTarget(property);
    const auto it = types.find(target);
    const bool enumeration = it != types.end() && it->second->form == TypeForm::kEnumeration;
    return {enumeration ? FieldKind::kEnumeration : FieldKind::kRecord, target};
  }
  const std::string_view type = property.at("type").get_string();
  if (type == "array") return {FieldKind::kList, RefTarget(property.at("items"))};
  if (type == "integer") {
    EXPECT_EQ(property.at("format"), "int64");
    return {FieldKind::kInteger, ""};
  }
  if (type == "boolean") return {FieldKind::kBoolean, ""};
  EXPECT_EQ(type, "string");
  return {FieldKind::kText, ""};
}

// Checks every definition of one form against its model type; returns the model types that the
// form has no definition for.
std::vector<std::string_view> CheckForm(const json::object& definitions) {
  const auto types = TypesByDefinition();
  std::set<std::string_view> seen;
  for (const auto& [name, value] : definitions) {
    SCOPED_TRACE(std::string(name));
    const json::object& definition = value.get_object();
    const auto it = types.find(name);
    if (it == types.end()) {
      ADD_FAILURE() << "no model type";
      continue;
    }
    seen.insert(it->first);
    const TypeInfo& info = *it->second;
    EXPECT_EQ(info.form, FormOf(definition));

    switch (info.form) {
      case TypeForm::kEnumeration: {
        std::vector<std::string_view> values;
        for (const auto& v : definition.at("enum").get_array()) values.push_back(v.get_string());
        EXPECT_EQ(info.values, values);
        EXPECT_TRUE(info.fields.empty());
        break;
      }
      case TypeForm::kComposed: {
        std::vector<std::string> parts;
        for (const auto& part : definition.at("allOf").get_array()) {
          if (part.get_object().contains("$ref")) parts.push_back(RefTarget(part));
        }
        EXPECT_FALSE(parts.empty());
        // The inline second part of the as-written form is the lifted definition of the flat one.
        EXPECT_EQ(info.parts.size(), 2u);
        for (size_t i = 0; i < parts.size() && i < info.parts.size(); ++i) {
          EXPECT_EQ(info.parts[i], parts[i]);
        }
        EXPECT_TRUE(info.fields.empty());
        break;
      }
      case TypeForm::kRecord:
      case TypeForm::kWrapper: {
        std::map<std::string, ExpectedField> expected;
        for (const auto& [key, property] : definition.at("properties").get_object()) {
          expected.emplace(std::string(key), Expect(property.get_object(), types));
        }
        std::set<std::string> field_keys;
        for (const FieldInfo& field : info.fields) {
          SCOPED_TRACE(std::string(field.key));
          field_keys.emplace(field.key);
          const auto e = expected.find(std::string(field.key));
          if (e == expected.end()) continue;
          EXPECT_EQ(field.kind, e->second.kind);
          EXPECT_EQ(field.type, e->second.type);
        }
        std::set<std::string> property_keys;
        for (const auto& [key, unused] : expected) property_keys.insert(key);
        EXPECT_EQ(field_keys, property_keys);
        if (info.form == TypeForm::kWrapper) {
          EXPECT_EQ(info.fields.size(), 1u);
          for (const FieldInfo& field : info.fields) EXPECT_TRUE(field.omit);
        }
        break;
      }
    }
  }
  std::vector<std::string_view> missing;
  for (const TypeInfo& t : Types()) {
    if (!seen.count(t.definition)) missing.push_back(t.definition);
  }
  return missing;
}

TEST(ModelRegistry, MatchesTheFlatDefinitions) {
  EXPECT_TRUE(CheckForm(LoadedDocument().Spec().at("definitions").get_object()).empty());
}

TEST(ModelRegistry, MatchesTheAsWrittenDefinitions) {
  // Only the next-hop entry's own part is inline there.
  EXPECT_EQ(CheckForm(LoadedDocument().OrigSpec().at("definitions").get_object()),
            std::vector<std::string_view>{
                "orvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1"});
}

TEST(ModelRegistry, TypesAreInDocumentOrder) {
  std::vector<std::string_view> from_registry;
  for (const TypeInfo& t : Types()) from_registry.push_back(t.definition);
  std::vector<std::string_view> from_document;
  for (const auto& member : LoadedDocument().Spec().at("definitions").get_object()) {
    from_document.push_back(member.key());
  }
  EXPECT_EQ(from_registry, from_document);
}

TEST(ModelRegistry, CatalogueWrappersAreWrapperTypes) {
  std::map<std::string_view, const TypeInfo*> by_type_name;
  for (const TypeInfo& t : Types()) by_type_name.emplace(t.type_name, &t);
  std::set<std::string_view> wrappers;
  for (const auto& row : orvex_lumatrix_interfaces::kOperations) {
    SCOPED_TRACE(std::string(row.id));
    const auto it = by_type_name.find(row.wrapper);
    ASSERT_NE(it, by_type_name.end());
    EXPECT_EQ(it->second->form, TypeForm::kWrapper);
    wrappers.insert(row.wrapper);
    // The row's operations refer to exactly that wrapper's definition.
    const json::value& path = LoadedDocument().Spec().at("paths").at(row.path);
    for (const auto& [method, op] : path.get_object()) {
      for (const auto& [status, response] : op.at("responses").get_object()) {
        if (const auto* schema = response.get_object().if_contains("schema")) {
          EXPECT_EQ(RefTarget(*schema), it->second->definition);
        }
      }
    }
  }
  // Every wrapper type is the body of some operation.
  for (const TypeInfo& t : Types()) {
    if (t.form == TypeForm::kWrapper) {
      EXPECT_TRUE(wrappers.count(t.type_name)) << t.type_name;
    }
  }
}

}  // namespace
}  // namespace tandor::models
