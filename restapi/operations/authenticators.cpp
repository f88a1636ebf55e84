/*
 * Builds authenticators as closures that extract credentials from a request and ask the given
 * check about them. Basic and Bearer read the Authorization header through Credentials, while an
 * API key comes from a named header or from QueryValue. The check runs only when credentials were
 * found.
 */
#include "restapi/operations/authenticators.h"

#include <memory>
#include <optional>
#include <utility>

#include "text/base64.h"

namespace tandor::operations {

namespace {

// Missing, malformed and rejected credentials all give this same error, so a client cannot tell
// them apart.
openapi::ErrorPtr Unauthenticated() {
  return std::make_unique<openapi::CodedError>(401, "unauthenticated for invalid credentials");
}

// The credentials after "<scheme> " in the Authorization header; the scheme ignores case.
std::optional<std::string_view> Credentials(const http::Request& r, std::string_view scheme) {
  std::string_view value = r.headers.Get("Authorization");
  // The length test comes first because it makes the index valid. "Basic" alone is refused, while
  // "Basic " yields empty credentials.
  if (value.size() <= scheme.size() || value[scheme.size()] != ' ' ||
      !http::EqualsIgnoreCase(value.substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  return value.substr(scheme.size() + 1);
}

// The first match wins: for "k", "/x?a=1&k=2&k=3" gives "2". A bare "k" gives an empty value, an
// absent one nullopt.
std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    size_t eq = item.find('=');
    if (item.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

Authenticator BasicAuth(UserPasswordCheck check) {
  return [check = std::move(check)](const http::Request& r) -> openapi::ErrorPtr {
    std::optional<std::string_view> encoded = Credentials(r, "Basic");
    std::optional<std::string> decoded = encoded ? text::DecodeBase64(*encoded) : std::nullopt;
    // A missing header, undecodable base64 and a pair without a colon all end as npos. The first
    // colon splits, so "ann:b:c" is user "ann" with password "b:c".
    size_t colon = decoded ? decoded->find(':') : std::string::npos;
    if (colon == std::string::npos) return Unauthenticated();
    std::string_view pair = *decoded;
    return check(pair.substr(0, colon), pair.substr(colon + 1)) ? nullptr : Unauthenticated();
  };
}

Authenticator APIKeyAuth(std::string name, std::string in, TokenCheck check) {
  return [name = std::move(name), in = std::move(in),
          check = std::move(check)](const http::Request& r) -> openapi::ErrorPtr {
    std::optional<std::string_view> key;
    // Has separates an absent header from an empty one. Any other value of in leaves key unset,
    // which refuses the request.
    if (in == "header" && r.headers.Has(name)) key = r.headers.Get(name);
    if (in == "query") key = QueryValue(r.target, name);
    return key && check(*key) ? nullptr : Unauthenticated();
  };
}

Authenticator BearerAuth(std::string /*scheme*/, ScopedTokenCheck check) {
  return [check = std::move(check)](const http::Request& r) -> openapi::ErrorPtr {
    std::optional<std::string_view> token = Credentials(r, "Bearer");
    return token && check(*token, {}) ? nullptr : Unauthenticated();
  };
}

}  // namespace tandor::operations
