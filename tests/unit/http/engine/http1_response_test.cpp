/*
 * Fills a ResponseWriter by hand, passes it with a Request to SerializeResponseHead, and checks
 * the returned ResponseHead value and the head text left in the caller's string. Neither a session
 * nor a socket takes part. Good responses are compared byte for byte, bad ones must be refused,
 * and a missing date must be supplied. Body bytes matter here only through their length and the
 * verdict on whether they follow the head.
 */
#include "http/engine/http1_response.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tandor::http {
namespace {

// Ends in CRLF so that it can be spliced between other expected lines; its value has to match the
// one in `dated`.
constexpr char kDate[] = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// Exact heads: field order, the fields the server owns, blanks around values, lengths for HEAD
// and for statuses without a body.
TEST(Http1Response, SerializesTheHead) {
  struct Case {
    const char* name;
    const char* method;
    int version;
    bool keep_alive;
    int status;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::string head;
    // False where the head is sent alone: the two HEAD cases and 204.
    bool with_body;
  };
  const std::string date_field = kDate;
  // A fixed Date in each case keeps the exact comparison independent of the clock, since a missing
  // one is filled in.
  const std::vector<std::pair<std::string, std::string>> dated = {
      {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  // In the first case the declared length 99 is dropped and 3, the size of "abc", goes at the end;
  // " 2\t" is sent as "2", and the spellings X-B and x-a stay as given.
  for (const Case& c : {
           Case{
               "fields in order, own length appended",
               "GET",
               11,
               true,
               200,
               {{"X-B", " 2\t"}, {"Content-Length", "99"}, dated[0], {"x-a", "1"}},
               "abc",
               "HTTP/1.1 200 OK\r\nX-B: 2\r\n" + date_field + "x-a: 1\r\nContent-Length: 3\r\n\r\n",
               true},
           Case{"framing fields dropped, close",
                "GET",
                11,
                false,
                201,
                {{"Transfer-Encoding", "chunked"}, {"connection", "upgrade"}, dated[0]},
                "",
                "HTTP/1.1 201 Created\r\n" + date_field +
                    "Content-Length: 0\r\nConnection: close\r\n\r\n",
                true},
           Case{"HTTP/1.0 kept alive", "GET", 10, true, 404, dated, "no",
                "HTTP/1.1 404 Not Found\r\n" + date_field +
                    "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n",
                true},
           Case{"HEAD keeps a declared length",
                "HEAD",
                11,
                true,
                200,
                {{"Content-Length", "42"}, dated[0]},
                "",
                "HTTP/1.1 200 OK\r\n" + date_field + "Content-Length: 42\r\n\r\n",
                false},
           Case{"HEAD with a body gets its length",
                "HEAD",
                11,
                true,
                200,
                {{"Content-Length", "42"}, dated[0]},
                "abcd",
                "HTTP/1.1 200 OK\r\n" + date_field + "Content-Length: 4\r\n\r\n",
                false},
           Case{"204 has no length",
                "GET",
                11,
                true,
                204,
                {{"Content-Length", "5"}, dated[0]},
                "ignored",
                "HTTP/1.1 204 No Content\r\n" + date_field + "\r\n",
                false},
           Case{"unknown status", "GET", 11, true, 477, dated, "",
                "HTTP/1.1 477 status code 477\r\n" + date_field + "Content-Length: 0\r\n\r\n",
                true},
       }) {
    ResponseWriter writer;
    for (const auto& [name, value] : c.fields) writer.Header().Add(name, value);
    writer.WriteHeader(c.status);
    writer.Write(c.body);
    Request request;
    request.method = c.method;
    request.version = c.version;
    // Starting with text shows that the serializer replaces the string's content instead of
    // appending to it.
    std::string head = "left over";
    EXPECT_EQ(SerializeResponseHead(writer, request, c.keep_alive, head) == ResponseHead::kWithBody,
              c.with_body)
        << c.name;
    EXPECT_EQ(head, c.head) << c.name;
  }
}

// What cannot go on the wire is reported, never thrown: the session sends the fixed 500 instead.
TEST(Http1Response, RefusesWhatCannotBeSent) {
  struct Case {
    const char* name;
    int status;
    std::string field_name, field_value;
  };
  // 99 and 1000 sit just outside the three-digit statuses. The NUL value needs its explicit length
  // of 3, because a string built from the bare literal would stop after "a".
  for (const Case& c :
       {Case{"status above 999", 1000, "X", "1"}, Case{"negative status", -5, "X", "1"},
        Case{"status below 100", 99, "X", "1"},
        Case{"value with CR LF", 200, "X", "a\r\nSet-Cookie: y"},
        Case{"value with NUL", 200, "X", std::string("a\0b", 3)},
        Case{"name with a blank", 200, "X Y", "1"}, Case{"empty name", 200, "", "1"}}) {
    ResponseWriter writer;
    writer.WriteHeader(c.status);
    writer.Header().Add(c.field_name, c.field_value);
    std::string head;
    EXPECT_EQ(SerializeResponseHead(writer, Request{}, true, head), ResponseHead::kInvalid)
        << c.name;
  }
}

TEST(Http1Response, AddsTheCurrentDateUnlessSet) {
  ResponseWriter writer;
  std::string head;
  SerializeResponseHead(writer, Request{}, true, head);
  // Only the two ends are compared because the time between them varies. The untouched writer also
  // shows the defaults: status 200 and a length of 0.
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\nDate: ")) << head;
  EXPECT_TRUE(head.ends_with(" GMT\r\nContent-Length: 0\r\n\r\n")) << head;
}

}  // namespace
}  // namespace tandor::http
