/*
 * Checks a request's Host value and works out where its body ends. The transfer codings are
 * collected line by line while the head is parsed, and the verdict is read once the head is done.
 * The chunk decoder is then a state machine: size line, data, the CRLF after it, and back to a
 * size line, until a zero size leads to the trailer section and an empty line ends the body. The
 * caller must drop the bytes reported as used and offer the rest again with what arrives later.
 */
#include "http/engine/http1_framing.h"

#include <algorithm>
#include <string_view>

#include "http/api/handler.h"
#include "http/engine/field_syntax.h"
#include "text/ascii.h"

namespace tandor::http {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
// Field values and chunk extensions: visible characters, blanks and obs-text; no controls.
bool IsValueChar(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test without
  // this cast.
  auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u != 0x7f);
}

// An empty name passes, which is what lets an empty Host value through.
bool IsRegName(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both hex digits must be inside the string: in "a%4", i is 1 and 1 + 2 reaches the size 3,
      // so it is refused before reading past the end.
      if (i + 2 >= s.size() || text::HexDigitValue(s[i + 1]) < 0 ||
          text::HexDigitValue(s[i + 2]) < 0)
        return false;
      i += 2;
    } else if (!IsUnreserved(s[i]) && !IsSubDelim(s[i])) {
      return false;
    }
  }
  return true;
}

// IPv6 addresses and IPvFuture: their characters only; the address is not interpreted here.
bool IsIpLiteralBody(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsUnreserved(c) || IsSubDelim(c) || c == ':';
  });
}

}  // namespace

// For "[::1]:80" the bracket closes at 4, port_at becomes 5 and "80" is checked as the port.
bool IsValidHost(std::string_view value) {
  std::string_view host = value;
  size_t port_at = std::string_view::npos;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos || !IsIpLiteralBody(host.substr(1, close - 1))) {
      return false;
    }
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port_at = close + 1;
    }
    host = host.substr(0, close + 1);
  } else {
    // The first colon splits, so an unbracketed "::1" gives an empty name and the port ":1", which
    // fails the digit test.
    port_at = host.find(':');
    if (!IsRegName(host.substr(0, port_at))) return false;
  }
  if (port_at == std::string_view::npos) return true;
  std::string_view port = value.substr(port_at + 1);
  // An empty port passes too, as in "example.com:".
  return std::all_of(port.begin(), port.end(), IsDigit);
}

void TransferCodings::Add(std::string_view codings) {
  // Set even for an empty value, so that such a field still gets a verdict, kNotFinal, instead of
  // being taken as absent.
  present_ = true;
  while (!codings.empty()) {
    size_t comma = codings.find(',');
    std::string_view coding = TrimOws(codings.substr(0, comma));
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    if (coding.empty()) continue;  // empty list elements do not count (RFC 9110, 5.6.1)
    // Overwritten by each element and kept between calls, so it describes the last coding of the
    // whole list, however it was split into field lines.
    chunked_last_ = EqualsIgnoreCase(coding, "chunked");
    chunked_last_ ? ++chunked_ : ++others_;
  }
}

// The order of the tests matters: "chunked, chunked, gzip" is kNotFinal, while "gzip, chunked,
// chunked" is kRepeated although it also holds another coding.
TransferCoding TransferCodings::Verdict() const {
  if (!chunked_last_) return TransferCoding::kNotFinal;
  if (chunked_ > 1) return TransferCoding::kRepeated;
  return others_ > 0 ? TransferCoding::kUnsupported : TransferCoding::kChunked;
}

ChunkedDecoder::Result ChunkedDecoder::Decode(std::string_view in, std::string& body,
                                              size_t& used) {
  used = 0;
  for (;;) {
    std::string_view rest = in.substr(used);
    switch (state_) {
      case State::kData: {
        // The minimum is taken in 64 bits before narrowing, so a huge chunk size is not truncated.
        size_t n = static_cast<size_t>(std::min<uint64_t>(data_left_, rest.size()));
        body.append(rest.data(), n);
        used += n;
        data_left_ -= n;
        if (data_left_ > 0) return Result::kNeedMore;
        state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        if (rest.size() < 2) {
          // A wrong first byte is refused at once; a lone CR stays unused and is seen again
          // together with its LF.
          if (!rest.empty() && rest[0] != '\r') return Result::kBadChunk;
          return Result::kNeedMore;
        }
        if (rest[0] != '\r' || rest[1] != '\n') return Result::kBadChunk;
        used += 2;
        state_ = State::kSize;
        break;
      case State::kSize:
      case State::kTrailer: {
        // A line is taken whole; what waits for its end is bounded by the line's limit.
        uint64_t limit = state_ == State::kSize ? kMaxChunkLine : trailer_left_;
        size_t window = static_cast<size_t>(std::min<uint64_t>(rest.size(), limit));
        size_t lf = rest.substr(0, window).find('\n');
        if (lf == std::string_view::npos) {
          // A window below the limit means all the input was searched and the line may still end;
          // at the limit it no longer can.
          if (window < limit) return Result::kNeedMore;
          return state_ == State::kSize ? Result::kBadChunk : Result::kTrailerTooLarge;
        }
        // A bare LF does not end a line.
        if (lf == 0 || rest[lf - 1] != '\r') return Result::kBadChunk;
        std::string_view line = rest.substr(0, lf - 1);
        used += lf + 1;
        Result result;
        if (state_ == State::kSize) {
          result = OnSizeLine(line);
        } else {
          // Cannot wrap: the LF was found within the first trailer_left_ bytes.
          trailer_left_ -= lf + 1;
          result = OnTrailerLine(line);
        }
        // From the line handlers kNeedMore means the line was accepted, so the loop goes on with
        // the next state.
        if (result != Result::kNeedMore) return result;
        break;
      }
    }
  }
}

ChunkedDecoder::Result ChunkedDecoder::OnSizeLine(std::string_view line) {
  size_t i = 0;
  uint64_t size = 0;
  for (int digit; i < line.size() && (digit = text::HexDigitValue(line[i])) >= 0; ++i) {
    // Tested before the shift, which would drop the top four bits; leading zeros do no harm. "1A"
    // goes 0, 1, 26.
    if (size > (UINT64_MAX >> 4)) return Result::kBadChunk;  // would overflow
    size = size << 4 | static_cast<uint64_t>(digit);
  }
  if (i == 0) return Result::kBadChunk;
  // chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS value ] ): only its characters are checked,
  // since no extension means anything here.
  std::string_view ext = TrimOws(line.substr(i));
  if (!ext.empty() && ext.front() != ';') return Result::kBadChunk;
  if (!std::all_of(ext.begin(), ext.end(), IsValueChar)) return Result::kBadChunk;
  if (size == 0) {
    state_ = State::kTrailer;
  } else {
    data_left_ = size;
    state_ = State::kData;
  }
  return Result::kNeedMore;
}

// The empty line ends the body; other lines must look like fields even though they are dropped.
ChunkedDecoder::Result ChunkedDecoder::OnTrailerLine(std::string_view line) {
  if (line.empty()) return Result::kDone;
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return Result::kBadChunk;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return Result::kBadChunk;
  if (!std::all_of(value.begin(), value.end(), IsValueChar)) return Result::kBadChunk;
  return Result::kNeedMore;
}

}  // namespace tandor::http
