#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandor::openapi {

// A small compact JSON writer that appends to a string. Callers produce a well-formed sequence of
// calls; the writer only places commas and colons and escapes strings.
class JsonWriter {
 public:
  // With escape_html, "<", ">" and "&" inside strings are written as \u003c, \u003e and \u0026.
  JsonWriter(std::string& out, bool escape_html) : out_(out), escape_html_(escape_html) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void Key(std::string_view key);
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void String(std::string_view value);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void Escaped(std::string_view value);

  std::string& out_;
  bool escape_html_;
  bool need_comma_ = false;
};

}  // namespace tandor::openapi
