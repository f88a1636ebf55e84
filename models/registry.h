#pragma once

#include <string_view>
#include <vector>

// A description of every model type, taken from the types' own field tables, for checking them
// against the API document's definitions.
namespace tandor::models {

enum class FieldKind { kText, kInteger, kBoolean, kEnumeration, kRecord, kList };

struct FieldInfo {
  std::string_view key;
  FieldKind kind;
  // Definition name of the referenced record, list entry or enumeration; empty for scalars.
  std::string_view type;
  bool omit;
};

enum class TypeForm { kRecord, kWrapper, kEnumeration, kComposed };

struct TypeInfo {
  std::string_view definition;
  std::string_view type_name;
  TypeForm form;
  std::vector<FieldInfo> fields;
  std::vector<std::string_view> values;  // enumerations
  std::vector<std::string_view> parts;   // composed: definition names of the two parts
};

// All types in the definition order of the document, the next-hop entry's own part last.
const std::vector<TypeInfo>& Types();

}  // namespace tandor::models
