#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cmd/tandor-server/get_interface_handler.h"
#include "flags/parser.h"
#include "http/access_log.h"
#include "http/allocator.h"
#include "http/io_runtime.h"
#include "log/log.h"
#include "openapi/document.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"
#include "restapi/server.h"

int main(int argc, char** argv) {
  namespace restapi = tandor::restapi;
  using tandor::flags::Outcome;
  tandor::http::ConfigureAllocator();

  tandor::openapi::ApiDocument::LoadResult loaded =
      tandor::openapi::ApiDocument::Load(restapi::SwaggerJSON, restapi::FlatSwaggerJSON);
  if (!loaded.document) {
    tandor::log::Line(loaded.error);
    return 1;
  }

  std::unique_ptr<tandor::operations::TandorAPI> api =
      tandor::operations::NewTandorAPI(loaded.document);
  api->OrvexLumatrixInterfacesGetDataLumatrixInterfacesLogicalInterfaceIndexHandler =
      std::make_shared<tandor::cmd::getInterfaceHandler>();

  // Declared after the registry and before the server: destroying it drops connections that
  // outlived the shutdown while the handlers they reach still exist.
  auto runtime = tandor::http::IoRuntime::Open();
  if (!runtime) {
    tandor::log::Line(runtime.error().text);
    return 1;
  }
  std::unique_ptr<restapi::Server> server = restapi::NewServer(api.get(), runtime->get());
  // From here on every return, normal or by an exception, begins the server's shutdown.
  struct ShutdownOnReturn {
    restapi::Server& server;
    ~ShutdownOnReturn() { server.Shutdown(); }
  } shutdown_on_return{*server};
  server->ConfigureFlags();

  // The parser takes the server's options only, so no extra group can join it.
  if (!api->CommandLineOptionsGroups.empty()) {
    tandor::log::Printf("cannot add the option group %s: only the server's options are parsed",
                        api->CommandLineOptionsGroups.front().ShortDescription.c_str());
    return 1;
  }

  const tandor::flags::ParseResult parsed =
      restapi::ParseCommandLine(*server, argc, argv, tandor::flags::ProcessEnvironment);
  if (parsed.outcome == Outcome::kHelp) {
    std::fwrite(parsed.message.data(), 1, parsed.message.size(), stdout);
    return 0;
  }
  if (parsed.outcome == Outcome::kError) {
    std::fprintf(stderr, "%s\n", parsed.message.c_str());
    return 1;
  }

  server->ConfigureAPI();
  // Not an option, so the help text stays as it is; off, standard error is as without it.
  if (tandor::flags::ProcessEnvironment("TANDOR_ACCESS_LOG") == "1") {
    tandor::http::EnableAccessLog(server->SocketPath);
  }

  if (auto served = server->Serve(); !served) {
    tandor::log::Line(served.error().text);
    return 1;
  }
  return 0;
}
