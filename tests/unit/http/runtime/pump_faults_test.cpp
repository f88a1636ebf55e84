#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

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
  // The handler defers its work to a pool of one thread, and the client keeps the connection
  // open meanwhile: each step may fail while the request is on the pool or on its way back.
  bool deferred = false;
};

void PrintTo(const PumpCase& c, std::ostream* os) { *os << c.name; }

// What one run with the Nth step failing came to.
struct Outcome {
  bool failed = false;  // the Nth step was reached
  int steps = 0;
  std::string output;
  std::atomic<int> handled = 0;  // on the pool's thread too
  std::atomic<int> handled_after_close = 0;
  std::atomic<bool> handled_off_the_loop = false;
  int released = 0;
  size_t departures = 0;
  size_t left_in_set = 0;
  bool destroyed = false;
};

// Work that waits, as a may-wait handler's does, on the pool.
struct Deferred final : BlockingWork {
  Deferred(Outcome& run, std::shared_ptr<fake::Peer> peer) : run(run), peer(std::move(peer)) {}
  void Run(ResponseWriter& w, Request& r) override {
    ++run.handled;
    if (std::this_thread::get_id() != loop) run.handled_off_the_loop = true;
    // A connection closes only after its requests are cancelled (Abandon, then Close).
    if (peer->closed && !r.Cancelled()) ++run.handled_after_close;
    w.Write("served");
  }
  Outcome& run;
  std::shared_ptr<fake::Peer> peer;
  const std::thread::id loop = std::this_thread::get_id();  // the test's, which runs the loop
};

template <bool kTls>
void RunOnce(const PumpCase& c, int fail_at, Outcome& run) {
  boost::asio::io_context io;
  auto peer = std::make_shared<fake::Peer>();
  peer->input = c.request;
  peer->fail_at = fail_at;
  if (c.deferred) peer->open_until = "served";
  BlockingPool pool(1);
  InstanceConfig config;
  if (c.deferred) config.pool = &pool;
  config.engine.handler = MakeHandler([&run, peer, &c](ResponseWriter& w, Request& r) {
    if (c.deferred) return w.Defer(std::make_unique<Deferred>(run, peer), r);
    ++run.handled;
    if (peer->closed) ++run.handled_after_close;
    w.Write("served");
  });
  auto instance = std::make_shared<InstanceState>(std::move(config));
  std::weak_ptr<Connection> watched;
  {
    auto pump = std::make_shared<ConnectionPump<Http1Session, fake::Stream<kTls>>>(
        instance, fake::Stream<kTls>(io.get_executor(), peer, c.alpn), "192.0.2.1:4000",
        Lease([&run] { ++run.released; }));
    watched = pump;
    pump->Start();
  }
  // Every socket operation completes at once; the pool's work comes back through the loop's
  // inbox, so the loop runs again while the work is away, until the connection is gone (an
  // "h2" one hands over to a second pump, which leaves the set last).
  auto gone = [&] {
    std::lock_guard lock(instance->mutex);
    return watched.expired() && instance->connections.empty();
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  } while (!gone() && std::chrono::steady_clock::now() < give_up);
  run.failed = peer->failed;
  run.steps = peer->steps;
  run.output = peer->output;
  run.departures = instance->departures;
  run.left_in_set = instance->connections.size();
  run.destroyed = watched.expired();
}

class PumpFaults : public ::testing::TestWithParam<PumpCase> {};

// Fails each I/O step in turn, until a run reaches no failing step: whichever fails, the
// connection leaves its set once, gives its limiter slot back, and runs no handler once closed.
TEST_P(PumpFaults, EveryStepFailsCleanly) {
  const PumpCase& c = GetParam();
  constexpr int kMaxSteps = 32;
  int fail_at = 0;
  for (; fail_at < kMaxSteps; ++fail_at) {
    Outcome run;
    c.tls ? RunOnce<true>(c, fail_at, run) : RunOnce<false>(c, fail_at, run);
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
      EXPECT_EQ(run.handled_off_the_loop, c.deferred);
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
        PumpCase{"TlsHttp2", true, "h2", kH2Request},
        PumpCase{"PlainHttp1Deferred", false, "", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        PumpCase{"TlsHttp1Deferred", true, "http/1.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        PumpCase{"TlsHttp2Deferred", true, "h2", kH2Request, true}),
    [](const ::testing::TestParamInfo<PumpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandor::http
