/*
 * Loads an API document from two JSON texts and flattens its paths into a list of operations. Load
 * keeps the first text and its parsed value, but takes the title, base path, media types and
 * operations from the second. The small helpers turn missing or wrongly typed members into empty
 * values, whereas a text that does not parse, or a root that is not an object, makes Load return a
 * null document with a message.
 */
#include "openapi/document.h"

#include <array>

#include <boost/json/parse.hpp>

#include "text/ascii.h"

namespace tandor::openapi {

namespace json = boost::json;

namespace {

std::string StringMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Accepts null, so callers can pass the result of if_contains directly. Entries that are not
// strings are dropped: ["a", 1, "b"] gives two texts.
std::vector<std::string> StringList(const json::value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->get_array()) {
    if (e.is_string()) out.emplace_back(e.get_string());
  }
  return out;
}

ParameterSpec ReadParameter(const json::object& p) {
  ParameterSpec spec;
  spec.name = StringMember(p, "name");
  spec.in = StringMember(p, "in");
  spec.type = StringMember(p, "type");
  spec.format = StringMember(p, "format");
  const json::value* required = p.if_contains("required");
  // Only a JSON true counts; the text "true" or the number 1 leaves the parameter optional.
  spec.required = required && required->is_bool() && required->get_bool();
  if (const json::value* schema = p.if_contains("schema"); schema && schema->is_object()) {
    spec.schema_ref = StringMember(schema->get_object(), "$ref");
  }
  return spec;
}

}  // namespace

// Returns the first match or null. The pointer refers into parameters, so it is valid only while
// that list is unchanged.
const ParameterSpec* OperationSpec::BodyParameter() const {
  for (const auto& p : parameters) {
    if (p.in == "body") return &p;
  }
  return nullptr;
}

// Keeps declaration order; the pointers have the same lifetime limit as in BodyParameter.
std::vector<const ParameterSpec*> OperationSpec::PathParameters() const {
  std::vector<const ParameterSpec*> out;
  for (const auto& p : parameters) {
    if (p.in == "path") out.push_back(&p);
  }
  return out;
}

ApiDocument::LoadResult ApiDocument::Load(std::string_view as_written, std::string_view flat) {
  auto doc = std::make_shared<ApiDocument>();
  boost::system::error_code ec;
  doc->as_written_ = json::parse(as_written, ec);
  if (ec) return {nullptr, ec.message()};
  doc->flat_ = json::parse(flat, ec);
  if (ec) return {nullptr, ec.message()};
  if (!doc->flat_.is_object() || !doc->as_written_.is_object()) {
    return {nullptr, "the API document is not a JSON object"};
  }
  doc->raw_ = std::string(as_written);

  const json::object& root = doc->flat_.get_object();
  if (const json::value* info = root.if_contains("info"); info && info->is_object()) {
    doc->title_ = StringMember(info->get_object(), "title");
  }
  doc->base_path_ = StringMember(root, "basePath");
  doc->consumes_ = StringList(root.if_contains("consumes"));
  doc->produces_ = StringList(root.if_contains("produces"));

  const json::value* paths = root.if_contains("paths");
  // A document without paths still loads, with its title and media types set and no operations.
  if (!paths || !paths->is_object()) return {doc, {}};
  // Fixes the order of operations within a path, whatever the key order in the document. Other
  // keys of a path item produce no operation.
  constexpr std::array<std::string_view, 7> kMethodOrder = {"get",  "put",     "post", "delete",
                                                            "head", "options", "patch"};
  for (const auto& [path, item] : paths->get_object()) {
    if (!item.is_object()) continue;
    for (std::string_view method : kMethodOrder) {
      const json::value* op = item.get_object().if_contains(method);
      if (!op || !op->is_object()) continue;
      const json::object& o = op->get_object();
      OperationSpec spec;
      spec.method = text::AsciiUppered(method);
      spec.path = std::string(path);
      if (const json::value* params = o.if_contains("parameters"); params && params->is_array()) {
        for (const auto& p : params->get_array()) {
          if (p.is_object()) spec.parameters.push_back(ReadParameter(p.get_object()));
        }
      }
      // An operation's own list replaces the root list rather than adding to it. Presence decides,
      // not content: an explicit [] gives an empty list instead of the root's default.
      spec.consumes =
          o.contains("consumes") ? StringList(o.if_contains("consumes")) : doc->consumes_;
      spec.produces =
          o.contains("produces") ? StringList(o.if_contains("produces")) : doc->produces_;
      doc->operations_.push_back(std::move(spec));
    }
  }
  return {doc, {}};
}

}  // namespace tandor::openapi
