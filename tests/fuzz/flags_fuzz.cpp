// The server's command line over argument vectors split from the input at NUL bytes, with an
// empty environment. The first piece is the program path.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "flags/convert.h"
#include "flags/parser.h"
#include "restapi/server.h"

#include "tests/fuzz/fuzz_support.h"

namespace {

namespace flags = tandor::flags;
namespace restapi = tandor::restapi;

std::optional<std::string> NoEnvironment(std::string_view) { return std::nullopt; }

// Compares the fields pointed to, not the pointers. Both targets must hold the same alternative,
// or std::get throws; callers ensure this by passing entries from the same position in the option
// table.
bool SameValue(const flags::Target& a, const flags::Target& b) {
  return std::visit(
      [&](auto* field) {
        using Field = std::remove_pointer_t<decltype(field)>;
        return *field == *std::get<Field*>(b);
      },
      a);
}

// The converters behind every option value, called directly so short inputs reach them.
void CheckConverters(std::string_view text) {
  // An accepted number, written back in plain decimal, must parse to the same value.
  flags::Converted<int64_t> integer = flags::ParseInteger(text);
  if (integer.ok()) {
    flags::Converted<int64_t> again = flags::ParseInteger(std::to_string(integer.value));
    tandor::fuzz::Require(again.ok() && again.value == integer.value);
  }
  flags::Converted<std::chrono::nanoseconds> duration = flags::ParseDuration(text);
  if (duration.ok()) {
    // Nanoseconds are the type's own unit, so nothing is rounded: a value of 1.5 seconds is
    // written as 1500000000ns.
    std::string nanos = std::to_string(duration.value.count()) + "ns";
    flags::Converted<std::chrono::nanoseconds> again = flags::ParseDuration(nanos);
    tandor::fuzz::Require(again.ok() && again.value == duration.value);
  }
  // The result is ignored; this call only has to return without crashing.
  flags::ParseByteSize(text);
  flags::Converted<std::string> unquoted = flags::Unquote(text);
  // A failed conversion must not leave partial text behind.
  tandor::fuzz::Require(unquoted.ok() || unquoted.value.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  // The <= lets empty input yield one empty piece, so argv has at least a program path. A NUL at
  // the end likewise adds a last empty piece.
  for (size_t start = 0; start <= input.size();) {
    size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) nul = input.size();
    pieces.emplace_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  for (const std::string& piece : pieces) CheckConverters(piece);

  // Borrows the pieces' buffers, so pieces must stay unchanged while argv is in use. No piece
  // contains a NUL, so each C string carries its piece whole.
  std::vector<const char*> argv;
  for (const std::string& piece : pieces) argv.push_back(piece.c_str());
  std::unique_ptr<restapi::Server> server = restapi::NewServer(nullptr);
  flags::ParseResult result =
      restapi::ParseCommandLine(*server, static_cast<int>(argv.size()), argv.data(), NoEnvironment);
  switch (result.outcome) {
    case flags::Outcome::kError:
      tandor::fuzz::Require(!result.message.empty());
      return 0;
    case flags::Outcome::kHelp:
      // This is the last entry in the option table, so its presence shows that the help reached
      // the end.
      tandor::fuzz::Require(result.message.find("--tls-write-timeout") != std::string::npos);
      return 0;
    case flags::Outcome::kOk:
      tandor::fuzz::Require(result.message.empty());
      break;
  }

  // Every option the command line does not name holds what an empty command line gives it.
  std::unique_ptr<restapi::Server> baseline = restapi::NewServer(nullptr);
  const char* program = "tandor-server";
  tandor::fuzz::Require(restapi::ParseCommandLine(*baseline, 1, &program, NoEnvironment).outcome ==
                        flags::Outcome::kOk);
  const std::vector<flags::Option> options = restapi::ServerOptions(*server);
  const std::vector<flags::Option> defaults = restapi::ServerOptions(*baseline);
  // One index serves both lists because ServerOptions returns its entries in a fixed order.
  for (size_t i = 0; i < options.size(); ++i) {
    bool named = false;
    for (size_t a = 1; a < pieces.size(); ++a) {
      // A substring match can only skip checks, not add false failures from a longer name:
      // --tls-port=1 also counts as naming port, so port is not compared. Piece 0 is left out
      // because it is the program path.
      named = named || pieces[a].find(options[i].name) != std::string::npos;
    }
    if (!named) tandor::fuzz::Require(SameValue(options[i].target, defaults[i].target));
  }
  return 0;
}
