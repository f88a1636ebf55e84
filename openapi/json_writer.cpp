/*
 * Appends compact JSON to the caller's string as the calls arrive. The flag need_comma_ carries
 * the state between them: a finished value or closed container sets it, an opening bracket or a
 * key clears it, and the next key or value writes a comma first if it is set. Nesting is not
 * tracked, so balanced brackets are the caller's duty.
 */
#include "openapi/json_writer.h"

namespace tandor::openapi {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}
}  // namespace

void JsonWriter::BeforeValue() {
  if (need_comma_) out_ += ',';
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  need_comma_ = false;
}

void JsonWriter::Close(char bracket) {
  out_ += bracket;
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  Escaped(key);
  out_ += ':';
  need_comma_ = false;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  Escaped(value);
  need_comma_ = true;
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  need_comma_ = true;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  need_comma_ = true;
}

// Bytes that need no escape stay in a pending run, copied in one append when an escape or the end
// of the text comes; the continue statements below skip that flush.
void JsonWriter::Escaped(std::string_view value) {
  out_ += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    const char* escape = nullptr;
    unsigned code = 0;
    size_t extra = 0;  // further bytes the escape stands for
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '<':
      case '>':
      case '&':
        if (!escape_html_) continue;
        code = c;
        break;
      default:
        if (c < 0x20) {
          code = c;
        } else if (c == 0xE2 && i + 2 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
          // U+2028 and U+2029 end lines in JavaScript; keep them escaped.
          code = 0x2028 + (static_cast<unsigned char>(value[i + 2]) - 0xA8);
          // The mask 0xFE lets both 0xA8 and 0xA9 through, so E2 80 A9 yields 0x2028 + 1 = 0x2029.
          // The escape replaces all three bytes, so the two after the first are skipped.
          extra = 2;
        } else {
          continue;
        }
    }
    out_.append(value.data() + run, i - run);
    if (escape != nullptr) {
      out_ += escape;
    } else {
      AppendUnicodeEscape(out_, code);
    }
    i += extra;
    run = i + 1;
  }
  out_.append(value.data() + run, value.size() - run);
  out_ += '"';
}

}  // namespace tandor::openapi
