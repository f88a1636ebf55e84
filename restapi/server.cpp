#include "restapi/server.h"

#include <algorithm>

#include "flags/help.h"
#include "restapi/configure_tandor.h"

namespace tandor::restapi {
namespace {

using flags::Kind;

constexpr std::string_view kLongDescription =
    "This module defines Ethernet and IP management interfaces support for\n"
    "     Orvex's Lumatrix Platform.";

// Shared by the plain option and its tls- counterpart, as are the three texts below, so an edit
// changes two help entries.
constexpr std::string_view kKeepAliveHelp =
    "sets the TCP keep-alive timeouts on accepted connections. It prunes dead TCP connections "
    "( e.g. closing laptop mid-download)";
constexpr std::string_view kListenLimitHelp = "limit the number of outstanding requests";
constexpr std::string_view kReadTimeoutHelp =
    "maximum duration before timing out read of the request";
constexpr std::string_view kWriteTimeoutHelp =
    "maximum duration before timing out write of the response";

}  // namespace

// Filled during dynamic initialization, so a global's initializer in another source file must not
// rely on its contents.
const std::vector<std::string> defaultSchemes = {"http"};

std::unique_ptr<Server> NewServer(operations::TandorAPI* api, http::IoRuntime* runtime,
                                  http::BlockingPool* pool, http::RequestMemory* request_memory) {
  auto server = std::make_unique<Server>();
  server->api = api;
  server->runtime = runtime;
  server->pool = pool;
  server->request_memory = request_memory;
  return server;
}

// Without a registry the current handler is kept, whereas SetAPI with null clears it.
void Server::ConfigureAPI() {
  if (api != nullptr) handler = configureAPI(*api);
}

void Server::SetAPI(operations::TandorAPI* registry) {
  api = registry;
  handler = api != nullptr ? configureAPI(*api) : nullptr;
}

// The entries hold raw pointers into s, so s must outlive the returned vector. Entry order is the
// same on each call, which lets the options of two servers be compared index by index.
std::vector<flags::Option> ServerOptions(Server& s) {
  return {
      {"scheme",
       "the listeners to enable, this can be repeated and defaults to the schemes in the swagger "
       "spec",
       "", "", Kind::kTextList, &s.EnabledListeners},
      {"cleanup-timeout", "grace period for which to wait before killing idle connections", "10s",
       "", Kind::kDuration, &s.CleanupTimeout},
      {"graceful-timeout", "grace period for which to wait before shutting down the server", "15s",
       "", Kind::kDuration, &s.GracefulTimeout},
      {"max-header-size",
       "controls the maximum number of bytes the server will read parsing the request header's "
       "keys and values, including the request line. It does not limit the size of the request "
       "body.",
       "1MiB", "", Kind::kByteSize, &s.MaxHeaderSize},
      {"socket-path", "the unix socket to listen on", "/var/run/tandor.sock", "", Kind::kFileName,
       &s.SocketPath},
      {"host", "the IP to listen on", "localhost", "HOST", Kind::kText, &s.Host},
      {"port", "the port to listen on for insecure connections, defaults to a random value", "",
       "PORT", Kind::kInteger, &s.Port},
      {"listen-limit", kListenLimitHelp, "", "", Kind::kInteger, &s.ListenLimit},
      {"keep-alive", kKeepAliveHelp, "3m", "", Kind::kDuration, &s.KeepAlive},
      {"read-timeout", kReadTimeoutHelp, "30s", "", Kind::kDuration, &s.ReadTimeout},
      {"write-timeout", kWriteTimeoutHelp, "60s", "", Kind::kDuration, &s.WriteTimeout},
      {"tls-host", "the IP to listen on for tls, when not specified it's the same as --host", "",
       "TLS_HOST", Kind::kText, &s.TLSHost},
      {"tls-port", "the port to listen on for secure connections, defaults to a random value", "",
       "TLS_PORT", Kind::kInteger, &s.TLSPort},
      {"tls-certificate", "the certificate to use for secure connections", "", "TLS_CERTIFICATE",
       Kind::kFileName, &s.TLSCertificate},
      {"tls-key", "the private key to use for secure connections", "", "TLS_PRIVATE_KEY",
       Kind::kFileName, &s.TLSCertificateKey},
      {"tls-ca", "the certificate authority file to be used with mutual tls auth", "",
       "TLS_CA_CERTIFICATE", Kind::kFileName, &s.TLSCACertificate},
      {"tls-listen-limit", kListenLimitHelp, "", "", Kind::kInteger, &s.TLSListenLimit},
      {"tls-keep-alive", kKeepAliveHelp, "", "", Kind::kDuration, &s.TLSKeepAlive},
      {"tls-read-timeout", kReadTimeoutHelp, "", "", Kind::kDuration, &s.TLSReadTimeout},
      {"tls-write-timeout", kWriteTimeoutHelp, "", "", Kind::kDuration, &s.TLSWriteTimeout},
  };
}

flags::ParseResult ParseCommandLine(Server& server, int argc, const char* const* argv,
                                    const flags::EnvLookup& env) {
  // Skips the program path. The min covers argc 0, where argv + 1 would lie past the end: argc 0
  // gives an empty range, argc 3 gives argv[1] and argv[2].
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const std::vector<flags::Option> options = ServerOptions(server);
  flags::ParseResult result = flags::Parse(options, args, env);
  if (result.outcome == flags::Outcome::kHelp) {
    // Parse receives neither the program path nor the terminal width, so the help text is put
    // together here.
    result.message = HelpText(argc > 0 ? argv[0] : "", flags::TerminalWidth());
  }
  return result;
}

// The option table points into the local server, so it must not outlive this call.
std::string HelpText(std::string_view program_path, int width) {
  Server unbound;  // the help shows only names, texts and defaults, never field values
  return flags::HelpText(flags::CommandName(program_path), kLongDescription, ServerOptions(unbound),
                         width);
}

}  // namespace tandor::restapi
