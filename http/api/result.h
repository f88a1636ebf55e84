#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace tandor::http {

// Failures of the server layers that are not system errors. System errors keep their errno in
// std::system_category, so callers can compare either kind with ==.
enum class ErrorCode {
  kServerClosed = 1,  // Serve's result once the graceful shutdown has begun
  kDeadlineExceeded,  // a shutdown deadline passed with connections or handlers left
  kListenerClosed,    // an accept on a closed listener
  kBadAddress,        // a listen address that does not parse
  kLookup,            // a host name that does not resolve
  kTls,               // OpenSSL refused a setting, a certificate or a key
  kNoCertificate,     // TLS without a certificate to serve
  kNotConfigured,     // a server started without what it needs
  kHandOff,           // an accept could not give its socket to the socket's event loop
};

inline const std::error_category& ServerCategory() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "tandor.http"; }
    std::string message(int value) const override {
      switch (static_cast<ErrorCode>(value)) {
        case ErrorCode::kServerClosed:
          return "server closed";
        case ErrorCode::kDeadlineExceeded:
          return "deadline exceeded";
        case ErrorCode::kListenerClosed:
          return "listener closed";
        case ErrorCode::kBadAddress:
          return "bad address";
        case ErrorCode::kLookup:
          return "lookup failed";
        case ErrorCode::kTls:
          return "tls";
        case ErrorCode::kNoCertificate:
          return "no certificate";
        case ErrorCode::kNotConfigured:
          return "not configured";
        case ErrorCode::kHandOff:
          return "hand-off failed";
      }
      return "unknown";
    }
  };
  static const Category category;
  return category;
}

inline std::error_code make_error_code(ErrorCode code) {
  return {static_cast<int>(code), ServerCategory()};
}

}  // namespace tandor::http

template <>
struct std::is_error_code_enum<tandor::http::ErrorCode> : std::true_type {};

namespace tandor::http {

// A failure: the code decides what callers do, the text is what gets logged (complete, with its
// context, for example "listen tcp 127.0.0.1:8080: bind: address already in use").
struct Error {
  std::error_code code;
  std::string text;

  // The same failure, its text preceded by `context` and ": ".
  Error In(std::string_view context) && {
    text.insert(0, std::string(context) + ": ");
    return std::move(*this);
  }
};

// A shutdown's deadline passed with work left; callers compare the code, the text is fixed.
inline Error DeadlineExceeded() {
  return {ErrorCode::kDeadlineExceeded, "context deadline exceeded"};
}

// A value or the Error why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

}  // namespace tandor::http
