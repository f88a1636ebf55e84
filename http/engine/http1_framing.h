#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The HTTP/1 message framing rules that decide where a request ends, apart from the header
// parser: a misjudged end lets the next bytes pass for another request.
namespace tandor::http {

// Whether a Host field value is a valid uri-host with an optional port: a reg-name, an IPv4
// address or a bracketed IP literal, then ":" and digits. An empty value is valid.
bool IsValidHost(std::string_view value);

// What the Transfer-Encoding field lines of a request say about its body.
enum class TransferCoding {
  kChunked,      // exactly one coding, chunked: the body is chunked
  kNotFinal,     // chunked is not the final coding (or the list is empty): the end is unknown
  kUnsupported,  // chunked last, after a coding this server does not decode
  kRepeated,     // chunked more than once
};

// Takes the Transfer-Encoding field lines of a request as they arrive, as one list.
class TransferCodings {
 public:
  void Add(std::string_view field_value);
  bool present() const { return present_; }
  TransferCoding Verdict() const;

 private:
  int chunked_ = 0;
  int others_ = 0;
  bool chunked_last_ = false;
  bool present_ = false;
};

// Decodes a chunked body as it arrives, appending the data to `body`. A chunk line (size and
// extensions) may be at most kMaxChunkLine bytes; the trailer section, whose fields are read and
// dropped, at most `trailer_limit` bytes.
class ChunkedDecoder {
 public:
  static constexpr size_t kMaxChunkLine = 4096;

  enum class Result {
    kNeedMore,         // everything given was used
    kDone,             // the body and its trailer section are complete
    kBadChunk,         // malformed framing
    kTrailerTooLarge,  // the trailer section is above its limit
  };

  explicit ChunkedDecoder(uint64_t trailer_limit) : trailer_left_(trailer_limit) {}

  // Consumes a prefix of `in` (its length in `used`); bytes after a kDone belong to the next
  // request. Bytes that only start a line are left unused until the line is complete.
  Result Decode(std::string_view in, std::string& body, size_t& used);

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer };

  Result OnSizeLine(std::string_view line);
  Result OnTrailerLine(std::string_view line);

  State state_ = State::kSize;
  uint64_t data_left_ = 0;
  uint64_t trailer_left_;
};

}  // namespace tandor::http
