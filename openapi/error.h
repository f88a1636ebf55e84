#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Failures are values: every layer returns an ErrorPtr (null means success) up the call chain,
// and the error writer turns whatever arrives into the JSON error reply.
namespace tandor::openapi {

class Error {
 public:
  virtual ~Error() = default;
  // The text form, used as the "message" of an error reply.
  virtual std::string Text() const = 0;
  // The numeric code; errors without one are answered with status 500 and their text.
  virtual std::optional<int32_t> Code() const { return std::nullopt; }
  virtual std::unique_ptr<Error> Clone() const = 0;
};

using ErrorPtr = std::unique_ptr<Error>;

// An error that is only a text.
class PlainError final : public Error {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  ErrorPtr Clone() const override { return std::make_unique<PlainError>(*this); }

 private:
  std::string text_;
};

// An error with a code and a message (404, 500, ...).
class CodedError : public Error {
 public:
  CodedError(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  std::string Text() const override { return message_; }
  std::optional<int32_t> Code() const override { return code_; }
  ErrorPtr Clone() const override { return std::make_unique<CodedError>(*this); }

 private:
  int32_t code_;
  std::string message_;
};

// 405: the path has routes, but not for the request's method.
class MethodNotAllowedError final : public CodedError {
 public:
  MethodNotAllowedError(std::string_view method, std::vector<std::string> allowed);
  const std::vector<std::string>& Allowed() const { return allowed_; }
  ErrorPtr Clone() const override { return std::make_unique<MethodNotAllowedError>(*this); }

 private:
  std::vector<std::string> allowed_;
};

// One failed check of a value.
class ValidationFailure final : public Error {
 public:
  ValidationFailure(int32_t code, std::string name, std::string in, std::string value,
                    std::vector<std::string> values, std::string message)
      : code_(code),
        name_(std::move(name)),
        in_(std::move(in)),
        value_(std::move(value)),
        values_(std::move(values)),
        message_(std::move(message)) {}

  std::string Text() const override { return message_; }
  std::optional<int32_t> Code() const override { return code_; }
  ErrorPtr Clone() const override { return std::make_unique<ValidationFailure>(*this); }

  const std::string& Name() const { return name_; }
  const std::string& In() const { return in_; }
  const std::string& Value() const { return value_; }
  const std::vector<std::string>& Values() const { return values_; }

  // Gives a failure that was made without a name the key of the field that holds the value,
  // which also leads its message.
  void SetName(std::string_view key) {
    name_ = key;
    message_.insert(0, key);
  }

 private:
  int32_t code_;
  std::string name_;
  std::string in_;
  std::string value_;
  std::vector<std::string> values_;
  std::string message_;
};

// A value that did not parse.
class ParseFailure final : public Error {
 public:
  ParseFailure(std::string name, std::string in, std::string value, std::string reason);
  std::string Text() const override { return message_; }
  std::optional<int32_t> Code() const override { return 400; }
  ErrorPtr Clone() const override { return std::make_unique<ParseFailure>(*this); }

  const std::string& Name() const { return name_; }
  const std::string& In() const { return in_; }
  const std::string& Value() const { return value_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string name_;
  std::string in_;
  std::string value_;
  std::string reason_;
  std::string message_;
};

// Gathers failures in the order they arose; members may be null or nested lists.
class FailureList final : public Error {
 public:
  FailureList() = default;
  explicit FailureList(std::vector<ErrorPtr> members) : members_(std::move(members)) {}
  FailureList(const FailureList& other);
  FailureList& operator=(const FailureList& other);
  FailureList(FailureList&&) = default;
  FailureList& operator=(FailureList&&) = default;

  static constexpr std::string_view kMessage = "validation failure list";

  std::string Text() const override;
  std::optional<int32_t> Code() const override { return 422; }
  ErrorPtr Clone() const override { return std::make_unique<FailureList>(*this); }

  const std::vector<ErrorPtr>& Members() const { return members_; }

 private:
  std::vector<ErrorPtr> members_;
};

// Wraps failures into a FailureList, or returns null when there are none.
ErrorPtr ListOf(std::vector<ErrorPtr> failures);

// Go-style %q: the text in double quotes with backslash escapes.
std::string Quote(std::string_view text);
// Go-style %v of a list of texts: "[a b]".
std::string FormatList(const std::vector<std::string>& values);

// 601: "%s in %s must be of type %s: %q" (without " in %s" when the location is empty).
std::unique_ptr<ValidationFailure> InvalidTypeFailure(std::string name, std::string in,
                                                      std::string type, std::string value);
// 606: "%s in %s should be one of %v" (without " in %s" when the location is empty).
std::unique_ptr<ValidationFailure> EnumFailure(std::string name, std::string in, std::string value,
                                               std::vector<std::string> values);

}  // namespace tandor::openapi
