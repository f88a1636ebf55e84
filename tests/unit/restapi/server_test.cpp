/*
 * Checks how a server is configured, from an empty object through option parsing to bound sockets.
 * The parsing tests go through one helper that pairs a fresh server with the parse result, so they
 * can compare the outcome, the message and the fields written. Two further tests hold the help
 * text and the README table to the option definitions. The last test opens real loopback sockets.
 * The file tests and the socket test depend on their surroundings: the working directory and a
 * usable IPv6 loopback.
 */
#include "restapi/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "http/runtime/io_runtime.h"

namespace tandor::restapi {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Keeps the server beside its parse result, because parsing reports through both: the outcome and
// message in one, the option values in the other.
struct Parsed {
  std::unique_ptr<Server> server = NewServer(nullptr);
  flags::ParseResult result;
};

// Runs the parser on a fresh server. The environment is a map passed in by the test, so variables
// set on the machine running the tests cannot change a result.
Parsed ParseArgs(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  // The program path must go in before the pointers are collected below, since inserting into the
  // vector later could move the strings and leave those pointers dangling.
  args.insert(args.begin(), "/opt/bin/tandor-server");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Parsed parsed;
  parsed.result = ParseCommandLine(*parsed.server, static_cast<int>(argv.size()), argv.data(),
                                   [&env](std::string_view name) -> std::optional<std::string> {
                                     // A missing name gives nullopt while a present but empty one
                                     // gives an empty string. The HOST case further down relies on
                                     // that difference.
                                     const auto it = env.find(std::string(name));
                                     if (it == env.end()) return std::nullopt;
                                     return it->second;
                                   });
  return parsed;
}

TEST(NewServer, StartsEmptyWithTheGivenRegistry) {
  const auto server = NewServer(nullptr);
  EXPECT_EQ(server->api, nullptr);
  EXPECT_TRUE(server->EnabledListeners.empty());
  EXPECT_EQ(server->Host, "");
  // These zeros are the state before parsing. The non-zero defaults, such as 1'000'000 here and
  // three minutes for KeepAlive, appear only once ParseCommandLine has run.
  EXPECT_EQ(server->MaxHeaderSize, 0);
  EXPECT_EQ(server->KeepAlive, nanoseconds(0));
  EXPECT_EQ(server->GetHandler(), nullptr);
  const auto handler = http::MakeHandler([](http::ResponseWriter&, http::Request&) {});
  server->SetHandler(handler);
  EXPECT_EQ(server->GetHandler(), handler);
}

TEST(ParseCommandLine, DefaultsWithoutOptionsOrEnvironment) {
  const Parsed p = ParseArgs({});
  ASSERT_EQ(p.result.outcome, flags::Outcome::kOk);
  const Server& s = *p.server;
  // Without a scheme option the list stays empty. The fallback "http" lives in defaultSchemes and
  // is not copied into the server by parsing.
  EXPECT_TRUE(s.EnabledListeners.empty());
  EXPECT_EQ(defaultSchemes, std::vector<std::string>{"http"});
  EXPECT_EQ(s.CleanupTimeout, seconds(10));
  EXPECT_EQ(s.GracefulTimeout, seconds(15));
  EXPECT_EQ(s.MaxHeaderSize, 1'000'000);
  EXPECT_EQ(s.SocketPath, "/var/run/tandor.sock");
  EXPECT_EQ(s.Host, "localhost");
  EXPECT_EQ(s.Port, 0);
  EXPECT_EQ(s.ListenLimit, 0);
  EXPECT_EQ(s.KeepAlive, minutes(3));
  EXPECT_EQ(s.ReadTimeout, seconds(30));
  EXPECT_EQ(s.WriteTimeout, seconds(60));
  EXPECT_EQ(s.TLSHost, "");
  EXPECT_EQ(s.TLSPort, 0);
  EXPECT_EQ(s.TLSCertificate, "");
  EXPECT_EQ(s.TLSCertificateKey, "");
  EXPECT_EQ(s.TLSCACertificate, "");
  EXPECT_EQ(s.TLSListenLimit, 0);
  // The TLS limits and timeouts stay at zero after parsing instead of repeating the plain HTTP
  // defaults checked above.
  EXPECT_EQ(s.TLSKeepAlive, nanoseconds(0));
  EXPECT_EQ(s.TLSReadTimeout, nanoseconds(0));
  EXPECT_EQ(s.TLSWriteTimeout, nanoseconds(0));
}

TEST(ParseCommandLine, EveryOptionReachesItsField) {
  // Values differ from one option to the next, so swapped fields would show up. Both spellings are
  // mixed, "--name value" and "--name=value", and "--port" "-1" shows that a negative number is
  // accepted as a separate argument.
  const Parsed p = ParseArgs({"--scheme",
                              "https",
                              "--scheme=unix",
                              "--cleanup-timeout",
                              "1s",
                              "--graceful-timeout=2s",
                              "--max-header-size",
                              "1 mb",
                              "--socket-path",
                              "/tmp/s.sock",
                              "--host",
                              "0.0.0.0",
                              "--port",
                              "-1",
                              "--listen-limit",
                              "5",
                              "--keep-alive",
                              "0",
                              "--read-timeout",
                              "3s",
                              "--write-timeout",
                              "4s",
                              "--tls-host",
                              "::1",
                              "--tls-port",
                              "8443",
                              "--tls-certificate",
                              "c.pem",
                              "--tls-key",
                              "k.pem",
                              "--tls-ca",
                              "ca.pem",
                              "--tls-listen-limit",
                              "6",
                              "--tls-keep-alive",
                              "1ns",
                              "--tls-read-timeout",
                              "7s",
                              "--tls-write-timeout",
                              "8s"});
  ASSERT_EQ(p.result.outcome, flags::Outcome::kOk) << p.result.message;
  const Server& s = *p.server;
  // A repeated scheme option appends in command line order instead of replacing the earlier value.
  EXPECT_EQ(s.EnabledListeners, (std::vector<std::string>{"https", "unix"}));
  EXPECT_EQ(s.CleanupTimeout, seconds(1));
  EXPECT_EQ(s.GracefulTimeout, seconds(2));
  EXPECT_EQ(s.MaxHeaderSize, 1'000'000);
  EXPECT_EQ(s.SocketPath, "/tmp/s.sock");
  EXPECT_EQ(s.Host, "0.0.0.0");
  EXPECT_EQ(s.Port, -1);
  EXPECT_EQ(s.ListenLimit, 5);
  EXPECT_EQ(s.KeepAlive, nanoseconds(0));
  EXPECT_EQ(s.ReadTimeout, seconds(3));
  EXPECT_EQ(s.WriteTimeout, seconds(4));
  EXPECT_EQ(s.TLSHost, "::1");
  EXPECT_EQ(s.TLSPort, 8443);
  EXPECT_EQ(s.TLSCertificate, "c.pem");
  EXPECT_EQ(s.TLSCertificateKey, "k.pem");
  EXPECT_EQ(s.TLSCACertificate, "ca.pem");
  EXPECT_EQ(s.TLSListenLimit, 6);
  EXPECT_EQ(s.TLSKeepAlive, nanoseconds(1));
  EXPECT_EQ(s.TLSReadTimeout, seconds(7));
  EXPECT_EQ(s.TLSWriteTimeout, seconds(8));
}

TEST(ParseCommandLine, EnvironmentVariables) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int64_t port;
  };
  // The rows fix the precedence: the environment fills in a missing option, the command line beats
  // the environment, and an unparsable variable is ignored. "abc" therefore leaves the default
  // port 0 and the outcome is still kOk.
  const Case ports[] = {
      {{}, {{"PORT", "8080"}}, 8080},
      {{"--port", "9090"}, {{"PORT", "8080"}}, 9090},
      {{}, {{"PORT", "abc"}}, 0},
  };
  for (const Case& c : ports) {
    const Parsed p = ParseArgs(c.args, c.env);
    ASSERT_EQ(p.result.outcome, flags::Outcome::kOk) << c.env.at("PORT");
    EXPECT_EQ(p.server->Port, c.port) << c.env.at("PORT");
  }

  // HOST is set but empty, which must override the default "localhost". TLS_PORT is malformed and
  // falls back to 0 without disturbing the variables around it.
  const Parsed p = ParseArgs({}, {{"HOST", ""},
                                  {"TLS_HOST", "::1"},
                                  {"TLS_PORT", "x"},
                                  {"TLS_CERTIFICATE", "c"},
                                  {"TLS_PRIVATE_KEY", "k"},
                                  {"TLS_CA_CERTIFICATE", "ca"}});
  ASSERT_EQ(p.result.outcome, flags::Outcome::kOk);
  EXPECT_EQ(p.server->Host, "");  // empty means all interfaces, not the default
  EXPECT_EQ(p.server->TLSHost, "::1");
  EXPECT_EQ(p.server->TLSPort, 0);
  EXPECT_EQ(p.server->TLSCertificate, "c");
  EXPECT_EQ(p.server->TLSCertificateKey, "k");
  EXPECT_EQ(p.server->TLSCACertificate, "ca");
}

TEST(ParseCommandLine, Errors) {
  // Each message is compared in full, so its wording and quoting are part of the contract. In the
  // third row the unknown flag comes before "--help" and wins, as arguments are handled from left
  // to right.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--host", "-x"}, "expected argument for flag `--host', but got option `-x'"},
      {{"--port"}, "expected argument for flag `--port'"},
      {{"--nosuch", "--help"}, "unknown flag `nosuch'"},
      {{"--max-header-size", "10 bytes"},
       "invalid argument for flag `--max-header-size' (expected byte size): invalid size: '10 "
       "bytes'"},
      {{"--max-header-size=1.5.2"},
       "invalid argument for flag `--max-header-size' (expected byte size): invalid number: "
       "'1.5.2'"},
  };
  for (const auto& [args, message] : cases) {
    const Parsed p = ParseArgs(args);
    EXPECT_EQ(p.result.outcome, flags::Outcome::kError) << message;
    EXPECT_EQ(p.result.message, message);
  }
  // Joining the value with "=" removes the ambiguity, so the same "-x" that fails as a separate
  // argument is accepted here.
  const Parsed accepted = ParseArgs({"--host=-x"});
  EXPECT_EQ(accepted.result.outcome, flags::Outcome::kOk);
  EXPECT_EQ(accepted.server->Host, "-x");
}

TEST(ParseCommandLine, HelpRequestCarriesTheHelpText) {
  // The reverse order of the "--nosuch" error case: help is met first and ends parsing before the
  // unknown flag can fail.
  const Parsed p = ParseArgs({"--help", "--nosuch"});
  ASSERT_EQ(p.result.outcome, flags::Outcome::kHelp);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // directory from the program path must not appear in the usage line.
  EXPECT_EQ(p.result.message.rfind("Usage:\n  tandor-server [OPTIONS]\n", 0), 0u);
  EXPECT_EQ(p.server->Host, "");  // nothing applied
}

TEST(HelpText, At80Columns) {
  // The golden text is shared with the end-to-end test of the real binary.
  std::ifstream file("tests/data/help_80.txt", std::ios::binary);
  ASSERT_TRUE(file) << "run from the repository root";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string golden((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_EQ(HelpText("/usr/local/bin/tandor-server", 80), golden);
}

// Puts text in backticks for a table cell, so "--port" becomes `--port`. Empty text gives an empty
// cell rather than a bare pair of backticks.
std::string Cell(std::string_view text) {
  std::string cell;
  if (!text.empty()) cell.append("`").append(text).append("`");
  return cell;
}

// The README's option reference must match the option table.
TEST(Readme, OptionsBlockMatchesTheTable) {
  std::ifstream file("README.md");
  ASSERT_TRUE(file) << "run from the repository root";
  std::stringstream content;
  content << file.rdbuf();
  const std::string readme = content.str();
  const std::string begin = "<!-- options:begin -->\n";
  const size_t from = readme.find(begin);
  const size_t to = readme.find("<!-- options:end -->");
  // Both markers must be found before the offsets are used, since npos would make the substring
  // arithmetic below meaningless.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);

  std::string want =
      "| Option | Environment variable | Default | Help text |\n"
      "|---|---|---|---|\n";
  const auto server = NewServer(nullptr);
  // Rows follow the order of the option table, so reordering options there also requires
  // reordering the README.
  for (const flags::Option& option : ServerOptions(*server)) {
    want += "| " + Cell("--" + std::string(option.name)) + " | " + Cell(option.env) + " | " +
            Cell(option.default_text) + " | " + std::string(option.help) + " |\n";
  }
  // Compares only the text between the markers. With from at 100 and to at 500, the 23-character
  // begin marker makes the block start at 123 and run for 377 characters.
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), want);
}

TEST(Listen, WritesTheBoundAddressBackAndReturnsTheFirstFailure) {
  // Declared before the servers that hold its address, so it is destroyed after them.
  http::IoRuntime runtime(1);
  std::unique_ptr<Server> first = NewServer(nullptr, &runtime);
  first->EnabledListeners = {"http", "https"};
  first->Host = "::1";
  ASSERT_TRUE(first->Listen());
  EXPECT_TRUE(first->hasListeners);
  EXPECT_EQ(first->Host, "::1");
  // Port started at 0, so a positive value shows that the port picked by the system was written
  // back.
  EXPECT_GT(first->Port, 0);
  // TLSHost was never set here, so it was taken from Host.
  EXPECT_EQ(first->TLSHost, "::1");
  EXPECT_GT(first->TLSPort, 0);
  http::Result<http::ListenerPtr> tls = first->TLSListener();
  ASSERT_TRUE(tls);
  EXPECT_EQ((*tls)->Address(), "[::1]:" + std::to_string(first->TLSPort));

  std::unique_ptr<Server> second = NewServer(nullptr, &runtime);
  second->Host = "::1";
  // Reuses the port that the first server still holds open, which forces the bind to fail without
  // relying on a fixed port number.
  second->Port = first->Port;
  const std::string taken = "[::1]:" + std::to_string(first->Port);
  // Listen has not been called on this server, so the accessor itself must try to bind and hand
  // back the failure.
  http::Result<http::ListenerPtr> failed = second->HTTPListener();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::errc::address_in_use);
  EXPECT_EQ(failed.error().text, "listen tcp " + taken + ": bind: address already in use");
  EXPECT_FALSE(second->hasListeners);

  (*first->HTTPListener())->Close();
  (*tls)->Close();
}

}  // namespace
}  // namespace tandor::restapi
