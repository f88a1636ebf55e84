/*
 * Builds the bytes of a response head from what the handler left in the writer. The status line
 * comes first, then the handler's fields, then the ones the server decides itself. Message framing
 * belongs to the server: the handler's own framing fields are dropped and replaced, so they cannot
 * contradict the body that is sent. The return value tells the caller whether to send that body.
 */
#include "http/http1_response.h"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "http/http_date.h"

namespace tandor::http {

namespace bhttp = boost::beast::http;

namespace {

// 1xx, 204 and 304 responses carry neither a body nor a length.
bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

bool IsOws(char c) { return c == ' ' || c == '\t'; }

// Field values go out without surrounding blanks, and names and values stay within what one
// field line can hold, as the message container this replaced enforced.
std::string_view TrimmedValue(std::string_view value) {
  while (!value.empty() && IsOws(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsOws(value.back())) value.remove_suffix(1);
  return value;
}

void CheckFieldSize(const HeaderField& field) {
  // 65535 - 2 = 65533 bytes, for the name and the value separately.
  constexpr size_t kMax = std::numeric_limits<uint16_t>::max() - 2;
  if (field.name.size() > kMax) throw std::length_error("field name too large");
  if (field.value.size() > kMax) throw std::length_error("field value too large");
}

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

void AppendStatusLine(std::string& head, int status) {
  // The three digits below hold only for this range. For 404 they are 404 / 100 = 4, 404 / 10 % 10
  // = 0 and 404 % 10 = 4; a status of 7 becomes "007".
  if (status < 0 || status > 999) throw std::invalid_argument("invalid status-code");
  head.append("HTTP/1.1 ");
  char digits[3] = {static_cast<char>('0' + status / 100),
                    static_cast<char>('0' + status / 10 % 10),
                    static_cast<char>('0' + status % 10)};
  head.append(digits, 3).push_back(' ');
  auto code = static_cast<unsigned>(status);
  // A code without a known reason phrase gets a made-up one: 299 gives "HTTP/1.1 299 status code
  // 299".
  if (bhttp::int_to_status(code) == bhttp::status::unknown) {
    char number[12];
    auto end = std::to_chars(number, number + sizeof(number), status).ptr;
    head.append("status code ").append(number, end);
  } else {
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
    head.append(reason.data(), reason.size());
  }
  head.append("\r\n");
}

}  // namespace

bool SerializeResponseHead(const ResponseWriter& writer, const Request& request, bool keep_alive,
                           std::string& head) {
  head.clear();
  int status = writer.Status();
  AppendStatusLine(head, status);

  bool head_request = request.method == "HEAD";
  bool has_body = StatusHasBody(status);
  // A HEAD handler that declared a length without writing a body keeps its declared length.
  bool keep_declared_length = has_body && head_request && writer.BodyBytes().empty() &&
                              writer.HeaderFields().Has("Content-Length");
  bool has_date = false;
  for (const auto& field : writer.HeaderFields().Fields()) {
    CheckFieldSize(field);
    // The caller has already taken a handler's "Connection: close" into account in keep_alive, so
    // the field is written once, below.
    if (EqualsIgnoreCase(field.name, "Transfer-Encoding") ||
        EqualsIgnoreCase(field.name, "Connection")) {
      continue;
    }
    if (!keep_declared_length && EqualsIgnoreCase(field.name, "Content-Length")) continue;
    has_date = has_date || EqualsIgnoreCase(field.name, "Date");
    AppendField(head, field.name, TrimmedValue(field.value));
  }
  if (!has_date) AppendField(head, "Date", CurrentHttpDate());
  if (has_body && !keep_declared_length) {
    // The largest 64-bit size has 20 digits, so the conversion cannot run out of room.
    char number[24];
    auto end = std::to_chars(number, number + sizeof(number), writer.BodyBytes().size()).ptr;
    AppendField(head, "Content-Length", std::string_view(number, end - number));
  }
  if (!keep_alive) {
    // HTTP/1.1 connections persist by default, so only closing one, or keeping an HTTP/1.0 one
    // open, has to be announced.
    AppendField(head, "Connection", "close");
  } else if (request.version == 10) {
    AppendField(head, "Connection", "keep-alive");
  }
  head.append("\r\n");
  return !head_request && has_body;
}

std::string FixedAnswer(const std::string& status_text) {
  // Carries no Content-Length: the end of the connection marks the end of the body, so the caller
  // must close after sending it.
  return "HTTP/1.1 " + status_text +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + status_text;
}

}  // namespace tandor::http
