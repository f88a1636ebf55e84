#include <boost/asio/io_context.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "fake_stream.h"
#include "gtest/gtest.h"
#include "http/runtime/connection_pump_impl.h"

namespace tandor::http {

template class ConnectionPump<Http1Session, fake::Stream<false>>;
template class ConnectionPump<Http1Session, fake::Stream<true>>;
template class ConnectionPump<H2Session, fake::Stream<true>>;

namespace {

using namespace std::string_literals;

// A client's HTTP/2 opening: the preface, empty SETTINGS, and one GET on stream 1 in one
// HEADERS frame (END_STREAM, END_HEADERS; HPACK: :method GET, :scheme https, :path /,
// :authority x).
const std::string kH2Request = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"s +
                               "\x00\x00\x00\x04\x00\x00\x00\x00\x00"s +
                               "\x00\x00\x06\x01\x05\x00\x00\x00\x01\x82\x87\x84\x41\x01x"s;

struct PumpCase {
  const char* name;
  bool tls;
  const char* alpn;
  std::string request;
};

void PrintTo(const PumpCase& c, std::ostream* os) { *os << c.name; }

// What one run with the Nth step failing came to.
struct Outcome {
  bool failed = false;  // the Nth step was reached
  int steps = 0;
  std::string output;
  int handled = 0;
  int handled_after_close = 0;
  int released = 0;
  size_t departures = 0;
  size_t left_in_set = 0;
  bool destroyed = false;
};

template <bool kTls>
Outcome RunOnce(const PumpCase& c, int fail_at) {
  boost::asio::io_context io;
  auto peer = std::make_shared<fake::Peer>();
  peer->input = c.request;
  peer->fail_at = fail_at;
  Outcome run;
  ServerSettings settings;
  settings.handler = MakeHandler([&run, peer](ResponseWriter& w, Request&) {
    ++run.handled;
    if (peer->closed) ++run.handled_after_close;
    w.Write("served");
  });
  auto core = std::make_shared<InstanceState>(std::move(settings));
  std::weak_ptr<Connection> watched;
  {
    auto pump = std::make_shared<ConnectionPump<Http1Session, fake::Stream<kTls>>>(
        core, fake::Stream<kTls>(io.get_executor(), peer, c.alpn), "192.0.2.1:4000",
        Lease([&run] { ++run.released; }));
    watched = pump;
    pump->Start();
  }
  io.run();  // every operation completes at once, so the run ends by itself
  run.failed = peer->failed;
  run.steps = peer->steps;
  run.output = peer->output;
  run.departures = core->departures;
  run.left_in_set = core->connections.size();
  run.destroyed = watched.expired();
  return run;
}

class PumpFaults : public ::testing::TestWithParam<PumpCase> {};

// Fails each I/O step in turn, until a run reaches no failing step: whichever fails, the
// connection leaves its set once, gives its limiter slot back, and runs no handler once closed.
TEST_P(PumpFaults, EveryStepFailsCleanly) {
  const PumpCase& c = GetParam();
  constexpr int kMaxSteps = 32;
  int fail_at = 0;
  for (; fail_at < kMaxSteps; ++fail_at) {
    Outcome run = c.tls ? RunOnce<true>(c, fail_at) : RunOnce<false>(c, fail_at);
    SCOPED_TRACE("failing step " + std::to_string(fail_at) + " of " + std::to_string(run.steps));
    // Past the handshake, an "h2" connection is a second pump that registers before the first
    // leaves; each leaves once.
    const size_t pumps = std::string_view(c.alpn) == "h2" && fail_at > 0 ? 2 : 1;
    EXPECT_EQ(run.departures, pumps);
    EXPECT_EQ(run.left_in_set, 0u);
    EXPECT_EQ(run.released, 1);
    EXPECT_TRUE(run.destroyed);
    EXPECT_EQ(run.handled_after_close, 0);
    if (!run.failed) {
      EXPECT_EQ(run.handled, 1);
      EXPECT_NE(run.output.find("served"), std::string::npos) << run.output;
      break;
    }
  }
  EXPECT_GT(fail_at, 1) << "the run should take several steps";
  EXPECT_LT(fail_at, kMaxSteps) << "no run got through without a failure";
}

INSTANTIATE_TEST_SUITE_P(
    Pumps, PumpFaults,
    ::testing::Values(
        PumpCase{"PlainHttp1", false, "", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        PumpCase{"PlainHttp1KeptAlive", false, "", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        PumpCase{"TlsHttp1", true, "http/1.1",
                 "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        PumpCase{"TlsHttp2", true, "h2", kH2Request}),
    [](const ::testing::TestParamInfo<PumpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandor::http
