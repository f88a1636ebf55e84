/*
 * Builds the texts that failures carry and deep-copies lists of them. The constructors and the two
 * validation factories compose their message once, so Text() on those types returns a stored
 * string, while FailureList assembles its text from its members at each call. Values that did not
 * parse or have the wrong type pass through Quote, which makes control characters and invalid
 * UTF-8 visible.
 */
#include "openapi/error.h"

#include "openapi/unicode.h"

namespace tandor::openapi {

namespace {

std::string JoinComma(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

// A backslash, the letter and the value in `digits` lower-case hex digits (\xe9, \u0085).
void AppendEscape(std::string& out, char letter, int digits, char32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += letter;
  // Takes one hex digit per four bits, highest first: with two digits the shifts are 4 and 0, so
  // 0xe9 gives e, then 9.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

// The base class is initialised before allowed_, so the list is joined into the message before it
// is moved. With GET and PUT allowed, PATCH reads "method PATCH is not allowed, but [GET,PUT]
// are".
MethodNotAllowedError::MethodNotAllowedError(std::string_view method,
                                             std::vector<std::string> allowed)
    : CodedError(405, "method " + std::string(method) + " is not allowed, but [" +
                          JoinComma(allowed) + "] are"),
      allowed_(std::move(allowed)) {}

ParseFailure::ParseFailure(std::string name, std::string in, std::string value, std::string reason)
    : name_(std::move(name)),
      in_(std::move(in)),
      value_(std::move(value)),
      reason_(std::move(reason)) {
  // The parameters have been moved from by now, so the message is built from the members.
  message_ = "parsing " + name_ + (in_.empty() ? "" : " " + in_) + " from " + Quote(value_) +
             " failed, because " + reason_;
}

FailureList::FailureList(const FailureList& other) { *this = other; }

// The members are held by unique_ptr, so each is cloned, nested lists included. The copy is
// finished before members_ changes, so an exception from Clone leaves the target as it was.
FailureList& FailureList::operator=(const FailureList& other) {
  if (this == &other) return *this;
  std::vector<ErrorPtr> copy;
  copy.reserve(other.members_.size());
  for (const auto& m : other.members_) copy.push_back(m ? m->Clone() : nullptr);
  members_ = std::move(copy);
  return *this;
}

std::string FailureList::Text() const {
  std::string out(kMessage);
  if (members_.empty()) return out;
  out += ':';
  for (const auto& m : members_) {
    // A null member still takes up a line, an empty one.
    out += '\n';
    if (m) out += m->Text();
  }
  return out;
}

ErrorPtr ListOf(std::vector<ErrorPtr> failures) {
  if (failures.empty()) return nullptr;
  // A vector holding just null members is not empty, so it still becomes a list.
  return std::make_unique<FailureList>(std::move(failures));
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        // One invalid byte is consumed at a time, so decoding resumes at the very next byte.
        AppendEscape(out, 'x', 2, c);
        ++i;
        continue;
      }
      char32_t cp = DecodeUtf8(text, i, n);
      if (IsPrintable(cp)) {
        out.append(text.substr(i, n));
      } else {
        // Code points up to 0xFFFF take four digits after u, larger ones eight after U, as in
        // \U0010ffff.
        AppendEscape(out, cp > 0xFFFF ? 'U' : 'u', cp > 0xFFFF ? 8 : 4, cp);
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          AppendEscape(out, 'x', 2, c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string FormatList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  out += ']';
  return out;
}

std::unique_ptr<ValidationFailure> InvalidTypeFailure(std::string name, std::string in,
                                                      std::string type, std::string value) {
  // The text must be complete before name, in and value are moved into the failure.
  std::string message =
      name + (in.empty() ? "" : " in " + in) + " must be of type " + type + ": " + Quote(value);
  return std::make_unique<ValidationFailure>(601, std::move(name), std::move(in), std::move(value),
                                             std::vector<std::string>{}, std::move(message));
}

std::unique_ptr<ValidationFailure> EnumFailure(std::string name, std::string in, std::string value,
                                               std::vector<std::string> values) {
  std::string message =
      name + (in.empty() ? "" : " in " + in) + " should be one of " + FormatList(values);
  return std::make_unique<ValidationFailure>(606, std::move(name), std::move(in), std::move(value),
                                             std::move(values), std::move(message));
}

}  // namespace tandor::openapi
