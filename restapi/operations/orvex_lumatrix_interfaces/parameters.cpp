/*
 * Fills an operation's parameter record from a matched request. Each BindRequest, generated per
 * catalogue row, passes its record to BindParams, whose requires checks settle at compile time
 * which steps that record gets. BindBody decodes and validates the body, LastValue picks out the
 * path texts and BindIndexValue converts the index. Their failures collect in one vector, which
 * openapi::ListOf turns into the result, so a bad body does not hide a bad index.
 */
#include "restapi/operations/orvex_lumatrix_interfaces/parameters.h"

#include <charconv>
#include <memory>
#include <utility>

#include "models/record.h"
#include "openapi/body.h"

namespace tandor::orvex_lumatrix_interfaces {

namespace {

bool IsDigits(std::string_view text) {
  // A lone sign arrives here as empty text, once BindIndexValue has stripped it, and is refused.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last value of the parameter, empty when there is none; views the route's parameters.
std::string_view LastValue(const openapi::MatchedRoute& route, std::string_view name) {
  std::string_view last;
  // No early exit: when a name is repeated, the later value replaces the earlier one.
  for (const auto& [param, value] : route.Params()) {
    if (param == name) last = value;
  }
  return last;
}

// An absent body is no failure: every body parameter of this API is optional.
template <class Wrapper>
void BindBody(std::optional<Wrapper>& field, std::string_view parse_name,
              const http::Request& request, const openapi::MatchedRoute& route,
              std::vector<openapi::ErrorPtr>& failures) {
  if (!request.HasBody()) return;
  const openapi::BodyReader* reader = route.Consumer();
  if (reader == nullptr) {
    // Only reachable when the request checks that select the reader were skipped.
    failures.push_back(
        std::make_unique<openapi::CodedError>(500, "no consumer selected for the request body"));
    return;
  }
  // Decoded into a local, so a half-read or invalid body never shows up in the record's field.
  Wrapper body;
  models::RecordTarget<Wrapper> target(body);
  if (openapi::ErrorPtr error = reader->Consume(request.body, target)) {
    failures.push_back(std::make_unique<openapi::ParseFailure>(std::string(parse_name), "body", "",
                                                               error->Text()));
    return;
  }
  if (openapi::ErrorPtr error = body.Validate(route.Formats())) {
    failures.push_back(std::move(error));
  }
  // The body is bound before anything else can fail, so an empty list here means that this body
  // passed validation.
  if (failures.empty()) field = std::move(body);
}

// The body first, then the path parameters; every failure is gathered.
template <class P>
openapi::ErrorPtr BindParams(P& params, const http::Request& request,
                             const openapi::MatchedRoute& route) {
  // Borrowed, not copied: the pointer is good only while the request lives.
  params.HTTPRequest = &request;
  std::vector<openapi::ErrorPtr> failures;
  if constexpr (requires { P::BodyField(); }) {
    BindBody(params.*P::BodyField(), P::kParseName, request, route, failures);
  }
  if constexpr (requires { params.Destination; }) {
    params.Destination = LastValue(route, "destination");
  }
  if constexpr (requires { params.Index; }) {
    if (openapi::ErrorPtr error = params.bindIndex(LastValue(route, "index"))) {
      failures.push_back(std::move(error));
    }
  }
  if constexpr (requires { params.Name; }) params.Name = LastValue(route, "name");
  return openapi::ListOf(std::move(failures));
}

}  // namespace

openapi::ErrorPtr BindIndexValue(std::string_view text, int64_t& index) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // from_chars accepts no plus sign, so "+7" is parsed from the 7 on. Just one sign is removed:
  // "+-7" leaves "-7", which IsDigits refuses.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  int64_t value = 0;
  if (IsDigits(digits)) {
    // from_chars takes the minus sign itself, so the lowest value parses without overflow.
    const char* first = negative ? digits.data() - 1 : digits.data();
    const char* last = digits.data() + digits.size();
    auto [end, error] = std::from_chars(first, last, value);
    // 9223372036854775808 is all digits but one above the int64 maximum, so from_chars reports it
    // as out of range and control falls through to the failure below; with a minus sign it fits.
    if (error == std::errc() && end == last) {
      index = value;
      return nullptr;
    }
  }
  return openapi::InvalidTypeFailure("index", "path", "int64", std::string(text));
}

#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  openapi::ErrorPtr ID##Params::BindRequest(const http::Request& request,              \
                                            const openapi::MatchedRoute& route) {      \
    return BindParams(*this, request, route);                                          \
  }
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION

}  // namespace tandor::orvex_lumatrix_interfaces
