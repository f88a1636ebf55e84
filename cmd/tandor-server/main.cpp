#include <cstdio>

#include "flags/parser.h"
#include "restapi/server.h"

int main(int argc, char** argv) {
  namespace restapi = tandor::restapi;
  using tandor::flags::Outcome;

  // No registry yet: the API pipeline joins the server later.
  std::unique_ptr<restapi::Server> server = restapi::NewServer(nullptr);
  server->ConfigureFlags();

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
  return 0;
}
