// HTTP/1 request bytes through the server's own Http1Session into the configured root handler.
// Every answer must read back as a well-formed message with the handler's status (or one of
// the fixed refusals, last), and the same bytes split into one-byte reads must have the same
// requests served: framing that depends on segmentation is how requests get smuggled. (A
// malformed head may be refused at once when it arrives whole but wait for its end when it
// arrives byte by byte, since the header parser looks for the end of a split head first.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/api/handler.h"
#include "http/engine/http1_session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace http = tandor::http;
namespace bhttp = boost::beast::http;

// A small header limit (as --max-header-size may set) so that the limit is reachable.
constexpr int64_t kHeaderLimit = 1;  // the smallest allowance: 4097 bytes
// A small body limit, so that refusals of declared and chunked bodies are both reachable.
constexpr int64_t kMaxBody = 1000;

struct Served {
  bool head;
  int status;
};

// The root handler, remembering what each request was answered.
class Recorder final : public http::Handler {
 public:
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const override {
    tandor::fuzz::Require(r.content_length < 0 ||
                          static_cast<uint64_t>(r.content_length) == r.body.size());
    (*tandor::fuzz::RootHandler()).ServeHTTP(w, r);
    tandor::fuzz::Require(w.Status() >= 200 && w.Status() <= 599);
    served.push_back({r.method == "HEAD", w.Status()});
  }
  mutable std::vector<Served> served;
};

struct Outcome {
  std::vector<int> statuses;
  std::vector<int> served;  // by the handler
  bool closes = false;
  bool reading_head = false;
};

// Reads back the wire: the handler's answers in order, interim 100s, then at most one fixed
// refusal delimited by the close.
Outcome ReadBack(std::string_view wire, const std::vector<Served>& served) {
  Outcome outcome;
  size_t answered = 0;
  while (!wire.empty()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    bool from_handler = answered < served.size();
    if (from_handler && served[answered].head) parser.skip(true);
    boost::system::error_code ec;
    size_t used = parser.put(boost::asio::buffer(wire.data(), wire.size()), ec);
    if (!from_handler && !parser.is_done() && (!ec || ec == bhttp::error::need_more)) {
      // A fixed refusal's body ends with the connection.
      tandor::fuzz::Require(used == wire.size() || (!ec && parser.is_header_done()));
      if (used < wire.size()) used += parser.put(boost::asio::buffer(wire.substr(used)), ec);
      if (ec == bhttp::error::need_more) ec = {};
      if (!ec) parser.put_eof(ec);
    }
    tandor::fuzz::Require(!ec && parser.is_done());
    wire.remove_prefix(used);
    int status = static_cast<int>(parser.get().result_int());
    outcome.statuses.push_back(status);
    if (status == 100) continue;
    if (from_handler) {
      tandor::fuzz::Require(status == served[answered++].status);
    } else {
      tandor::fuzz::Require(status == 400 || status == 413 || status == 431 || status == 501);
      tandor::fuzz::Require(wire.empty());
    }
  }
  return outcome;
}

Outcome Run(std::string_view input, size_t piece) {
  auto recorder = std::make_shared<Recorder>();
  http::ServerSettings settings;
  settings.handler = recorder;
  settings.max_header_bytes = kHeaderLimit;
  settings.max_body_bytes = kMaxBody;
  http::Http1Session session(settings, "127.0.0.1:9", {});
  std::string wire;
  while (session.WantsRead() && !input.empty()) {
    auto space = session.ReadSpace();
    size_t n = std::min({input.size(), space.size(), piece});
    std::memcpy(space.data(), input.data(), n);
    input.remove_prefix(n);
    session.Received(n, {});
    for (auto out = session.Output(); out[0].size() > 0; out = session.Output()) {
      for (const auto& b : out) wire.append(static_cast<const char*>(b.data()), b.size());
      session.Written({});
    }
  }
  Outcome outcome = ReadBack(wire, recorder->served);
  for (const Served& s : recorder->served) outcome.served.push_back(s.status);
  outcome.closes = session.state() == http::Http1Session::State::kClosing ||
                   session.state() == http::Http1Session::State::kClosed;
  outcome.reading_head = session.state() == http::Http1Session::State::kHeader;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Outcome whole = Run(input, input.size());
  Outcome bytewise = Run(input, 1);
  tandor::fuzz::Require(whole.served == bytewise.served);
  if (whole.statuses != bytewise.statuses || whole.closes != bytewise.closes) {
    tandor::fuzz::Require(whole.closes && bytewise.reading_head);
  }
  return 0;
}
