#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flags/option.h"
#include "flags/parser.h"
#include "http/handler.h"

namespace tandor::operations {
class TandorAPI;
}

namespace tandor::restapi {

// The schemes opened when no --scheme is given; the API document declares none of its own.
extern const std::vector<std::string> defaultSchemes;

// The network server. The option fields come first, filled by ParseCommandLine.
struct Server {
  std::vector<std::string> EnabledListeners;
  std::chrono::nanoseconds CleanupTimeout{};
  std::chrono::nanoseconds GracefulTimeout{};
  int64_t MaxHeaderSize = 0;
  std::string SocketPath;
  // domainSocketL: the Unix-domain listener, added with serving.

  std::string Host;
  int64_t Port = 0;
  int64_t ListenLimit = 0;
  std::chrono::nanoseconds KeepAlive{};
  std::chrono::nanoseconds ReadTimeout{};
  std::chrono::nanoseconds WriteTimeout{};
  // httpServerL: the plain TCP listener, added with serving.

  std::string TLSHost;
  int64_t TLSPort = 0;
  std::string TLSCertificate;
  std::string TLSCertificateKey;
  std::string TLSCACertificate;
  int64_t TLSListenLimit = 0;
  std::chrono::nanoseconds TLSKeepAlive{};
  std::chrono::nanoseconds TLSReadTimeout{};
  std::chrono::nanoseconds TLSWriteTimeout{};
  // httpsServerL: the TLS listener, added with serving.

  operations::TandorAPI* api = nullptr;  // not owned; may be absent
  http::HandlerPtr handler;
  // hasListeners, shutdown, shuttingDown, interrupted, interrupt: the serving and shutdown
  // state, added with serving.

  // Adds no options in this version.
  void ConfigureFlags() {}
  http::HandlerPtr GetHandler() const { return handler; }
  void SetHandler(http::HandlerPtr h) { handler = std::move(h); }
  // With a registry: handler becomes the configuration hook's root handler.
  void ConfigureAPI();
  // Absent: clears api and handler; otherwise stores the registry and configures it.
  void SetAPI(operations::TandorAPI* registry);
};

// A server with every option field zero or empty; the parser applies the defaults.
std::unique_ptr<Server> NewServer(operations::TandorAPI* api);

// The command-line options, bound to the fields of server.
std::vector<flags::Option> ServerOptions(Server& server);

// Parses argv[1..] and the environment into the server's options. On a help request the result's
// message is the help text for the terminal on standard input.
flags::ParseResult ParseCommandLine(Server& server, int argc, const char* const* argv,
                                    const flags::EnvLookup& env);

// The help output for the given program path at the given width.
std::string HelpText(std::string_view program_path, int width);

}  // namespace tandor::restapi
