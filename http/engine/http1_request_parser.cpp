/*
 * Copies the request line and fields into the caller's Request as Beast reports them, and gathers
 * on the way what the session needs to judge the Host and the body's framing.
 */
#include "http/engine/http1_request_parser.h"

#include <cstdint>
#include <limits>

#include "http/engine/request_target.h"

namespace tandor::http {

RequestParser::RequestParser(Request& request) : request_(request) {
  // The session bounds the head by what it hands over; a body is never given to this parser.
  header_limit(std::numeric_limits<uint32_t>::max());
  // Beast holds a declared Content-Length against this limit when the head ends, so its default
  // could refuse a body that max_body_bytes allows.
  body_limit(boost::none);
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  request_.method.assign(method.data(), method.size());
  request_.target.assign(target.data(), target.size());
  // Derived from the stored target, which must be assigned first.
  request_.path.assign(EscapedPath(request_.target));
  request_.version = version;
}

void RequestParser::on_field_impl(boost::beast::http::field field, string_view name,
                                  string_view value, error_code&) {
  // Counted because the session must refuse repeated Host fields.
  if (field == boost::beast::http::field::host) ++host_fields_;
  if (field == boost::beast::http::field::transfer_encoding) {
    transfer_codings_.Add(std::string_view(value.data(), value.size()));
  }
  request_.headers.Add(std::string_view(name.data(), name.size()),
                       std::string_view(value.data(), value.size()));
}

}  // namespace tandor::http
