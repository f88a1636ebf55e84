// The binary form of the root wrapper: arbitrary bytes in, and for every accepted input a stable
// round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/orvex_lumatrix_interfaces_lumatrix_interfaces_wrapper.h"
#include "openapi/formats.h"

#include "tests/fuzz/fuzz_support.h"

namespace {

using Wrapper = tandor::models::OrvexLumatrixInterfacesLumatrixInterfacesWrapper;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Wrapper first;
  if (first.UnmarshalBinary(input) != nullptr) return 0;
  // Validation reads every field the input filled; its verdict is not at issue here.
  first.Validate(tandor::openapi::FormatRegistry::Default());

  const std::string bytes = first.MarshalBinary();
  Wrapper second;
  tandor::fuzz::Require(second.UnmarshalBinary(bytes) == nullptr);
  tandor::fuzz::Require(second.MarshalBinary() == bytes);
  return 0;
}
