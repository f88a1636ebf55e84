/*
 * Turns the base parser's callbacks into a filled Request. The request line comes first, then one
 * call per field, then the body in pieces, each copied because the views point into the read
 * buffer. Http1Connection owns the Request, which must outlive the parser.
 */
#include "http/http1_request_parser.h"

#include <algorithm>
#include <charconv>

#include "http/request_target.h"

namespace tandor::http {

RequestParser::RequestParser(uint32_t header_limit, Request& request) : request_(request) {
  this->header_limit(header_limit);
  // Lifts the base parser's default body limit.
  body_limit(boost::none);
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  request_.method.assign(method.data(), method.size());
  request_.target.assign(target.data(), target.size());
  request_.path.assign(EscapedPath(request_.target));
  request_.version = version;
}

void RequestParser::on_field_impl(boost::beast::http::field field, string_view name,
                                  string_view value, error_code&) {
  // A count rather than a flag, as OnHeader() must tell one Host field from two.
  if (field == boost::beast::http::field::host) ++host_fields_;
  if (field == boost::beast::http::field::content_length) {
    // The base parser has already checked the value and refuses a conflicting second one.
    int64_t length = -1;
    std::from_chars(value.data(), value.data() + value.size(), length);
    request_.content_length = length;
  }
  request_.headers.Add(std::string_view(name.data(), name.size()),
                       std::string_view(value.data(), value.size()));
}

void RequestParser::on_body_init_impl(const boost::optional<uint64_t>& length, error_code&) {
  // A declared length is only a hint: a lying peer must not make us allocate it up front.
  constexpr uint64_t kMaxReserve = 16 << 20;
  // A declared 100 MiB reserves 16 MiB; appending grows the string beyond that as data really
  // arrives.
  if (length) request_.body.reserve(static_cast<size_t>(std::min(*length, kMaxReserve)));
}

size_t RequestParser::on_body_impl(string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  // Reports the whole piece as consumed, so the base parser does not offer it again.
  return body.size();
}

size_t RequestParser::on_chunk_body_impl(uint64_t, string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace tandor::http
