#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "fake_listener.h"
#include "gtest/gtest.h"
#include "http/runtime/server_instance.h"
#include "log/log.h"
#include "test_client.h"

namespace tandor::http {
namespace {

using std::chrono::milliseconds;
using testing::Client;
using testing::RunningServer;

// A handler that sleeps for the number of milliseconds in its path.
HandlerPtr SleepingHandler() {
  // Dropping the leading slash leaves the number, so "/400" sleeps 400 ms. The rest of the path
  // must start with digits, since std::stoi throws otherwise.
  return MakeHandler([](ResponseWriter& w, Request& r) {
    std::this_thread::sleep_for(milliseconds(std::stoi(r.path.substr(1))));
    w.Write("slept");
  });
}

ServerSettings Settings(HandlerPtr handler) {
  ServerSettings s;
  s.handler = std::move(handler);
  return s;
}

TEST(Shutdown, ClosesIdleConnectionsAndTheUnixSocketFile) {
  IoRuntime runtime(testing::kTestLoops);
  const std::string path = "/tmp/tandor_http_" + std::to_string(getpid()) + "_sd.sock";
  unlink(path.c_str());
  ListenResult listened = ListenUnix(runtime, path);
  ASSERT_TRUE(listened) << listened.error().text;
  RunningServer server(runtime, Settings(testing::EchoHandler()), *listened);
  // Two kinds of idle connection are covered: one that has sent nothing, and one that has had its
  // response and stays open for another request.
  Client never_asked(path);
  Client kept_alive(path);
  ASSERT_TRUE(kept_alive.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Waiting for the full response makes sure the request is over, so that the shutdown finds this
  // connection idle.
  ASSERT_TRUE(kept_alive.Read());

  auto start = std::chrono::steady_clock::now();
  Result<void> status = server.Shutdown(milliseconds(5000));
  EXPECT_TRUE(status.ok()) << status.error().text;
  // A bound far below the 5000 ms deadline shows that idle connections are closed at once, not
  // waited for until time runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(server.serve_result().code, ErrorCode::kServerClosed) << server.serve_result().text;
  EXPECT_TRUE(never_asked.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(kept_alive.ClosedWithin(milliseconds(1000)));
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
  EXPECT_FALSE(Client(path).connected());
}

TEST(Shutdown, ARunningRequestFinishesWithinTheDeadline) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(SleepingHandler()), testing::LoopbackListener(runtime));
  Client client(server.address());
  ASSERT_TRUE(client.Send("GET /400 HTTP/1.1\r\nHost: t\r\n\r\n"));
  // About 300 of the handler's 400 ms remain when the shutdown starts, well inside its deadline.
  std::this_thread::sleep_for(milliseconds(100));  // the handler is running now

  Result<void> status = server.Shutdown(milliseconds(5000));
  EXPECT_TRUE(status.ok()) << status.error().text;
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slept");
  // The client did not ask for a close, and HTTP/1.1 keeps connections open by default, so this
  // header comes from the shutdown that began while the handler ran.
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_FALSE(Client(server.address()).connected()) << "new connections after the shutdown";
}

TEST(Shutdown, AStuckRequestMissesTheDeadline) {
  IoRuntime runtime(testing::kTestLoops);
  auto server = std::make_unique<RunningServer>(runtime, Settings(SleepingHandler()),
                                                testing::LoopbackListener(runtime));
  Client client(server->address());
  ASSERT_TRUE(client.Send("GET /1500 HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(milliseconds(100));

  auto start = std::chrono::steady_clock::now();
  // The handler still has about 1400 ms to go, so a 300 ms deadline must pass first. The upper
  // bound of 1200 ms below would catch a shutdown that waited for the handler; the measured time
  // also includes joining the serving thread.
  Result<void> status = server->Shutdown(milliseconds(300));
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::kDeadlineExceeded);
  EXPECT_EQ(status.error().text, "context deadline exceeded");
  EXPECT_GE(waited, milliseconds(250));
  EXPECT_LT(waited, milliseconds(1200));
  // Missing the deadline affects only the result of Shutdown; Serve still ends in the usual way.
  EXPECT_EQ(server->serve_result().code, ErrorCode::kServerClosed);
  // The stuck request still completes afterwards; it was left alone, not cut.
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slept");
}

TEST(Shutdown, WakesAnAcceptWaitingForALimitedSlot) {
  IoRuntime runtime(testing::kTestLoops);
  ListenerPtr limited = LimitListener(runtime, testing::LoopbackListener(runtime), 1);
  RunningServer server(runtime, Settings(testing::EchoHandler()), limited);
  Client holder(server.address());
  ASSERT_TRUE(holder.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The answered connection stays open and keeps the only slot, so the server's next accept has to
  // wait in the limiter. Shutdown joins the serving thread and could not return if that accept
  // were never woken.
  ASSERT_TRUE(holder.Read());
  Result<void> status = server.Shutdown(milliseconds(3000));
  EXPECT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(server.serve_result().code, ErrorCode::kServerClosed);
}

TEST(Serve, TheSecondConnectionOfALimitOfOneWaitsForTheFirst) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(testing::EchoHandler()),
                       LimitListener(runtime, testing::LoopbackListener(runtime), 1));
  auto first = std::make_unique<Client>(server.address());
  ASSERT_TRUE(first->Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(first->Read());

  Client second(server.address());
  // The kernel completes the connection before the server accepts it, so connecting and sending
  // both succeed while the slot is taken.
  ASSERT_TRUE(second.connected()) << "the backlog takes the second connection";
  ASSERT_TRUE(second.Send("GET /2 HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_FALSE(second.ClosedWithin(milliseconds(300)));  // nothing arrives meanwhile
  // Destroying the client closes its socket, which frees the slot. The second connection is then
  // accepted, and its request, already waiting in the socket buffer, gets served.
  first.reset();
  auto r = second.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("X-Path"), "/2");
}

TEST(Serve, RetriesTemporaryAcceptErrorsWithAGrowingPause) {
  IoRuntime runtime(testing::kTestLoops);
  ::testing::internal::CaptureStderr();
  auto listener =
      std::make_shared<testing::FailingListener>(testing::LoopbackListener(runtime), 2, EMFILE);
  {
    RunningServer server(runtime, Settings(testing::EchoHandler()), listener);
    Client client(server.address());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(client.Read());
  }
  log::Flush();  // the log's own thread writes the lines
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http: Accept error: accept tcp " + listener->Address() +
                     ": accept4: Too many open files; retrying in 5ms\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("; retrying in 10ms\n"), std::string::npos) << log;
}

TEST(Serve, APermanentAcceptErrorEndsServing) {
  IoRuntime runtime(testing::kTestLoops);
  auto listener =
      std::make_shared<testing::FailingListener>(testing::LoopbackListener(runtime), 1, EBADF);
  ServerInstance server(runtime, Settings(testing::EchoHandler()));
  std::promise<Error> ended;
  int reports = 0;  // on the listeners' loop
  server.Serve(listener, [&](Error error) {
    if (reports++ == 0) ended.set_value(std::move(error));
  });
  std::future<Error> reported = ended.get_future();
  ASSERT_EQ(reported.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Error error = reported.get();
  EXPECT_EQ(error.code, std::errc::bad_file_descriptor) << error.text;
  EXPECT_NE(error.text.find("accept4"), std::string::npos) << error.text;
  EXPECT_FALSE(Client(listener->Address()).connected()) << "the listener outlived Serve";
  // The shutdown finds the end reported already and reports nothing more; a report would run on
  // the listeners' loop before the job posted after it.
  EXPECT_TRUE(server.Shutdown(DeadlineAfter(milliseconds(1000))));
  std::promise<int> after;
  boost::asio::post(runtime.ListenersLoop(), [&] { after.set_value(reports); });
  EXPECT_EQ(after.get_future().get(), 1);
}

}  // namespace
}  // namespace tandor::http
