/*
 * Turns what a handler wrote into the bytes of an HTTP/1.1 response head, and builds the fixed
 * answers for refused requests. The plan is made first and decides whether the response can be
 * sent, which fields the server adds and whether a body follows; the head is then appended in wire
 * order. The body itself is not copied, the caller sends it after the head.
 */
#include "http/engine/http1_response.h"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <string_view>

#include "http/engine/http_date.h"
#include "http/engine/response_head.h"

namespace tandor::http {

namespace bhttp = boost::beast::http;

namespace {

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

// The status is within 100-999 (PlanResponseHead).
void AppendStatusLine(std::string& head, int status) {
  head.append("HTTP/1.1 ");
  // For 404 the digits are 404 / 100, 404 / 10 % 10 and 404 % 10.
  char digits[3] = {static_cast<char>('0' + status / 100),
                    static_cast<char>('0' + status / 10 % 10),
                    static_cast<char>('0' + status % 10)};
  head.append(digits, 3).push_back(' ');
  auto code = static_cast<unsigned>(status);
  // A status Beast does not know still gets a reason: 299 gives "299 status code 299".
  if (bhttp::int_to_status(code) == bhttp::status::unknown) {
    head.append("status code ").append(digits, 3);
  } else {
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
    head.append(reason.data(), reason.size());
  }
  head.append("\r\n");
}

}  // namespace

ResponseHead SerializeResponseHead(const ResponseWriter& writer, const Request& request,
                                   bool keep_alive, std::string& head) {
  // Cleared before the plan, so that kInvalid leaves no bytes of an earlier response.
  head.clear();
  std::optional<ResponseHeadPlan> plan = PlanResponseHead(
      writer.Status(), writer.HeaderFields(), writer.BodyBytes().size(), request.method == "HEAD");
  if (!plan) return ResponseHead::kInvalid;
  AppendStatusLine(head, writer.Status());
  for (const auto& field : writer.HeaderFields().Fields()) {
    if (IsServerOwnedField(field.name)) continue;
    AppendField(head, field.name, SentFieldValue(field.value));
  }
  if (plan->add_date) AppendField(head, "Date", CurrentHttpDate());
  if (plan->with_length) {
    // A length declared in the plan takes precedence over the counted one.
    if (!plan->declared_length.empty()) {
      AppendField(head, "Content-Length", plan->declared_length);
    } else {
      // Room for the 20 digits of the largest 64-bit value; to_chars writes no terminator, so the
      // length comes from its end pointer.
      char number[24];
      auto end = std::to_chars(number, number + sizeof(number), plan->body_length).ptr;
      AppendField(head, "Content-Length", std::string_view(number, end - number));
    }
  }
  // HTTP/1.1 stays open by default and needs no field for it, while an HTTP/1.0 client must be
  // told.
  if (!keep_alive) {
    AppendField(head, "Connection", "close");
  } else if (request.version == 10) {
    AppendField(head, "Connection", "keep-alive");
  }
  head.append("\r\n");
  return plan->send_body ? ResponseHead::kWithBody : ResponseHead::kWithoutBody;
}

// Carries no Content-Length: the body ends where the connection closes, so the caller must close
// after sending it.
std::string FixedAnswer(const std::string& status_text) {
  return "HTTP/1.1 " + status_text +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + status_text;
}

}  // namespace tandor::http
