#include "openapi/error.h"

#include <cstdio>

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

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (c >= 0xF5 || n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  auto c1 = static_cast<unsigned char>(s[i + 1]);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F)) {
    return 0;
  }
  return n;
}

}  // namespace

MethodNotAllowedError::MethodNotAllowedError(std::string_view method,
                                             std::vector<std::string> allowed)
    : CodedError(405, "method " + std::string(method) + " is not allowed, but [" +
                          JoinComma(allowed) + "] are"),
      allowed_(std::move(allowed)) {}

ParseFailure::ParseFailure(std::string name, std::string in, std::string value,
                           std::string reason)
    : name_(std::move(name)), in_(std::move(in)), value_(std::move(value)), reason_(std::move(reason)) {
  message_ = "parsing " + name_ + (in_.empty() ? "" : " " + in_) + " from " + Quote(value_) +
             " failed, because " + reason_;
}

FailureList::FailureList(const FailureList& other) { *this = other; }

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
    out += '\n';
    if (m) out += m->Text();
  }
  return out;
}

ErrorPtr ListOf(std::vector<ErrorPtr> failures) {
  if (failures.empty()) return nullptr;
  return std::make_unique<FailureList>(std::move(failures));
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t n = Utf8SequenceLength(text, i)) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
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
  std::string message = name + (in.empty() ? "" : " in " + in) + " must be of type " + type +
                        ": " + Quote(value);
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
