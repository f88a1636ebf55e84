#include <gtest/gtest.h>

#include "http/runtime/io_runtime.h"
#include "log/log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "http/runtime/server_instance.h"
#include "http/tls/tls_files.h"
#include "test_client.h"

namespace tandor::http {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::RunningServer;

// Runs a command (bounded by `timeout`) and returns its standard output.
std::string RunCommand(const std::string& command) {
  std::string out;
  // The time limit keeps a server that never answers from hanging the suite. The exit status is
  // dropped and error output discarded, so a failed command shows only as empty or short output.
  // Pass a single simple command, as the limit covers just the first one of a sequence.
  FILE* pipe = popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tandor-https-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The -nodes option leaves the key unencrypted, so no passphrase is needed to load it.
    std::string command = "cd '" + dir_.string() +
                          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                          "-nodes -keyout key.pem -out cert.pem -subj /CN=localhost -days 2 "
                          ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static InstanceConfig Settings(HandlerPtr handler) {
    auto tls = NewTlsConfig({(dir_ / "cert.pem").string(), (dir_ / "key.pem").string(), ""});
    EXPECT_TRUE(tls) << tls.error().text;
    InstanceConfig config;
    config.engine.handler = std::move(handler);
    if (tls) config.tls = *tls;
    return config;
  }

  static std::string Curl(const std::string& options, const std::string& address,
                          const std::string& path) {
    // With -k curl accepts the self-signed certificate, and -i prints the response headers ahead
    // of the body.
    return RunCommand("curl -sk -i " + options + " https://" + address + path);
  }

  static inline fs::path dir_;
};

TEST_F(Tls, ServesHttp1AndHttp2ByAlpn) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(testing::EchoHandler()),
                       testing::LoopbackListener(runtime));
  struct Case {
    std::string options, status_line, version;
  };
  // The echo handler reports the version as a number, 11 for HTTP/1.1 and 20 for HTTP/2. The third
  // case makes curl send a POST, which covers a request body over HTTP/2.
  for (const Case& c :
       {Case{"--http1.1", "HTTP/1.1 200 OK", "11"}, Case{"--http2", "HTTP/2 200", "20"},
        Case{"--http2 --data-binary abc", "HTTP/2 200", "20"}}) {
    SCOPED_TRACE(c.options);
    std::string out = Curl(c.options, server.address(), "/p/q?x=1");
    EXPECT_EQ(out.substr(0, c.status_line.size()), c.status_line) << out;
    // HTTP/2 sends header names in lower case while HTTP/1.1 may keep their capitals, so one
    // lowered copy serves both.
    std::string lower = out;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("x-version: " + c.version), std::string::npos) << out;
    EXPECT_NE(lower.find("x-path: /p/q"), std::string::npos) << out;
    bool posted = c.options.find("abc") != std::string::npos;
    // The body comes last in the output: three characters for the echoed "abc", or five for the
    // "hello" sent when the request has no body.
    EXPECT_EQ(out.substr(out.size() - (posted ? 3 : 5)), posted ? "abc" : "hello") << out;
  }
}

TEST_F(Tls, AFailedHandshakeClosesOnlyThatConnectionAndIsLogged) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(testing::EchoHandler()),
                       testing::LoopbackListener(runtime));
  ::testing::internal::CaptureStderr();
  {
    testing::Client plain(server.address());
    ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_TRUE(plain.ClosedWithin(milliseconds(3000)));
  }
  std::string out = Curl("--http1.1", server.address(), "/");
  log::Flush();  // the log's own thread writes the lines
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(
      log, std::regex("http: TLS handshake error from 127\\.0\\.0\\.1:[0-9]+: http request\n")))
      << log;
  EXPECT_EQ(out.substr(0, 15), "HTTP/1.1 200 OK") << out;
}

TEST_F(Tls, ShutdownLetsARunningHttp2StreamFinish) {
  IoRuntime runtime(testing::kTestLoops);
  RunningServer server(runtime, Settings(MakeHandler([](ResponseWriter& w, Request&) {
                         std::this_thread::sleep_for(milliseconds(500));
                         w.Write("finished");
                       })),
                       testing::LoopbackListener(runtime));
  // Curl blocks until the response is complete, so it needs its own thread while this one starts
  // the shutdown.
  auto out =
      std::async(std::launch::async, [&] { return Curl("--http2", server.address(), "/slow"); });
  // Halfway through the handler's 500 ms sleep, the stream should be open but unanswered when the
  // shutdown begins.
  std::this_thread::sleep_for(milliseconds(250));
  auto start = std::chrono::steady_clock::now();
  Result<void> status = server.Shutdown(milliseconds(5000));
  EXPECT_TRUE(status.ok()) << status.error().text;
  // The limit leaves room for the handler to finish but lies well under the 5000 ms deadline, so a
  // connection kept open after its last stream would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
  std::string text = out.get();
  EXPECT_EQ(text.substr(0, 10), "HTTP/2 200") << text;
  EXPECT_EQ(text.substr(text.size() - 8), "finished") << text;
}

}  // namespace
}  // namespace tandor::http
