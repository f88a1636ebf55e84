#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include "http/api/handler.h"
#include "http/engine/http1_framing.h"

namespace tandor::http {

// Parses the head of one HTTP/1 request straight into our Request, which the caller provides
// empty and may reuse for the connection's next request; the body is framed by the session.
// Beast's own field container refuses field values above 64 KiB by throwing, while the header
// limit here allows far larger ones.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request);

  int host_fields() const { return host_fields_; }
  const TransferCodings& transfer_codings() const { return transfer_codings_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  // The parser stops after the head, so none of the body callbacks is ever called.
  void on_body_init_impl(const boost::optional<uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  int host_fields_ = 0;
  TransferCodings transfer_codings_;
};

}  // namespace tandor::http
