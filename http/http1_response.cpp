#include "http/http1_response.h"

#include <boost/beast/http/status.hpp>

#include "http/http_date.h"

namespace tandor::http {

namespace bhttp = boost::beast::http;

namespace {

// 1xx, 204 and 304 responses carry neither a body nor a length.
bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

bhttp::response<bhttp::string_body> BuildResponse(ResponseWriter& writer, const Request& request,
                                                  bool keep_alive) {
  bhttp::response<bhttp::string_body> response;
  response.version(11);
  int status = writer.Status();
  response.result(static_cast<unsigned>(status));
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) {
    response.reason("status code " + std::to_string(status));
  }
  for (const auto& field : writer.HeaderFields().Fields()) response.insert(field.name, field.value);
  response.erase(bhttp::field::transfer_encoding);
  response.erase(bhttp::field::connection);
  if (response.find(bhttp::field::date) == response.end()) {
    response.set(bhttp::field::date, CurrentHttpDate());
  }

  bool head = request.method == "HEAD";
  if (!StatusHasBody(status)) {
    response.erase(bhttp::field::content_length);
  } else if (!(head && writer.BodyBytes().empty() &&
               response.find(bhttp::field::content_length) != response.end())) {
    // A HEAD handler that declared a length without writing a body keeps its declared length.
    response.set(bhttp::field::content_length, std::to_string(writer.BodyBytes().size()));
  }
  if (!head && StatusHasBody(status)) response.body() = std::move(writer.Body());

  if (!keep_alive) {
    response.set(bhttp::field::connection, "close");
  } else if (request.version == 10) {
    response.set(bhttp::field::connection, "keep-alive");
  }
  return response;
}

std::string FixedAnswer(const std::string& status_text) {
  return "HTTP/1.1 " + status_text +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + status_text;
}

}  // namespace tandor::http
