#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cmd/tandor-server/get_interface_handler.h"
#include "flags/parser.h"
#include "http/engine/access_log.h"
#include "http/engine/request_memory.h"
#include "http/runtime/allocator.h"
#include "http/runtime/blocking_pool.h"
#include "http/runtime/io_runtime.h"
#include "log/log.h"
#include "openapi/document.h"
#include "restapi/embedded_spec/embedded_spec.h"
#include "restapi/operations/tandor_api.h"
#include "restapi/runtime_limits.h"
#include "restapi/server.h"
#ifdef TANDOR_TEST_HANDLERS
#include "tests/e2e/test_handlers.h"
#endif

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
#ifdef TANDOR_TEST_HANDLERS
  // Only the end-to-end tests' build of the server (tests/e2e/CMakeLists.txt) has them.
  tandor::e2e::InstallTestHandlers(*api);
#endif

  // Not options, so the help text stays as it is; a bad value stops the start before any listener.
  tandor::http::Result<restapi::RuntimeLimits> limits = restapi::ReadRuntimeLimits(
      tandor::flags::ProcessEnvironment, restapi::ProcessMemory("/", restapi::PhysicalMemory()));
  if (!limits) {
    std::fprintf(stderr, "%s\n", limits.error().text.c_str());
    return 1;
  }
  // Before the runtime: the connections it drops when destroyed give their request bytes back.
  tandor::http::RequestMemory request_memory(limits->request_memory);

  // Before the runtime, so that it outlives the loops: connections on them reach it through
  // their lanes until the loops stop. It is stopped below before the runtime goes, so no job is
  // handed to a loop that is gone.
  tandor::http::BlockingPool pool(limits->handler_threads);
  // Declared after the registry and before the server: destroying it drops connections that
  // outlived the shutdown while the handlers they reach still exist.
  auto runtime = tandor::http::IoRuntime::Open();
  if (!runtime) {
    tandor::log::Line(runtime.error().text);
    return 1;
  }
  std::unique_ptr<restapi::Server> server =
      restapi::NewServer(api.get(), runtime->get(), &pool, &request_memory);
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

  tandor::http::Result<void> served = server->Serve();
  if (!served) tandor::log::Line(served.error().text);
  int status = served ? 0 : 1;
  // Handlers still running at the graceful timeout were cancelled then; those that give up at
  // once end cleanly. One still running after that holds its thread, which cannot be joined:
  // the process ends here, cutting that request as the shutdown cuts any other.
  constexpr auto kGiveUpTime = std::chrono::milliseconds(100);
  if (!pool.Stop(tandor::http::DeadlineAfter(kGiveUpTime))) {
    tandor::log::Flush();  // _Exit runs no exit handler, the log's included
    std::_Exit(status);
  }
  return status;
}
