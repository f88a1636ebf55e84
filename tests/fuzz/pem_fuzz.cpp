// PEM parsing of operator-supplied certificate, key and CA files, and the base64 decoder under it.
// The blocks found, written out again in canonical form, must parse to the same blocks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/tls/pem.h"
#include "text/base64.h"

#include "tests/fuzz/fuzz_support.h"

namespace {

using tandor::fuzz::Require;
using tandor::http::PemBlock;

// Each three bytes form a 24-bit group that is cut into four 6-bit digits. A short last group is
// filled with zero bits, and '=' stands where a digit would hold no input: the single byte 0x4D
// gives the group 0x4D0000, digits 19 and 16, and so "TQ==".
std::string EncodeBase64(std::string_view bytes) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    // Without the unsigned cast a byte from 0x80 up could be sign-extended and set bits of the
    // byte already placed above it.
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kDigits[(group >> 18) & 63]);
    out.push_back(kDigits[(group >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[group & 63] : '=');
  }
  return out;
}

std::string Canonical(const std::vector<PemBlock>& blocks) {
  std::string out;
  for (const PemBlock& block : blocks) {
    out += "-----BEGIN " + block.type + "-----\n";
    std::string digits = EncodeBase64(block.der);
    // Sixty-four digits hold 48 bytes, so 49 bytes make 68 digits on two lines, the second with
    // four; substr stops at the end by itself.
    for (size_t i = 0; i < digits.size(); i += 64) out += digits.substr(i, 64) + "\n";
    out += "-----END " + block.type + "-----\n";
  }
  return out;
}

bool SameBlocks(const std::vector<PemBlock>& a, const std::vector<PemBlock>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].der != b[i].der) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<PemBlock> blocks = tandor::http::ParsePem(input);
  for (const PemBlock& block : blocks) {
    Require(!block.der.empty());
    // A label ends at the first dashes of its line.
    Require(block.type.find('\n') == std::string::npos);
    Require(block.type.find("-----") == std::string::npos);
  }
  Require(SameBlocks(tandor::http::ParsePem(Canonical(blocks)), blocks));

  // Decoded bytes are compared, not text, so input that spells the same bytes in another way can
  // still pass.
  if (auto decoded = tandor::text::DecodeBase64(input)) {
    Require(tandor::text::DecodeBase64(EncodeBase64(*decoded)) == decoded);
  }
  return 0;
}
