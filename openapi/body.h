#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "openapi/error.h"
#include "openapi/json_writer.h"

namespace tandor::openapi {

// Something a decoded JSON value can be read into (a record behind a virtual call).
class JsonTarget {
 public:
  virtual ~JsonTarget() = default;
  virtual ErrorPtr FromJson(const boost::json::value& value) = 0;
};

// Something that can write itself as JSON.
class JsonSource {
 public:
  virtual ~JsonSource() = default;
  virtual void ToJson(JsonWriter& writer) const = 0;
};

// A JSON string value.
class StringSource final : public JsonSource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  void ToJson(JsonWriter& writer) const override { writer.String(text_); }

 private:
  std::string_view text_;
};

// Decodes a request body of one media type into a target.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual ErrorPtr Consume(std::string_view body, JsonTarget& target) const = 0;
};

// Encodes one value as a response body of one media type, appending to out.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  virtual ErrorPtr Produce(std::string& out, const JsonSource& value) const = 0;
};

using BodyReaderPtr = std::shared_ptr<const BodyReader>;
using BodyWriterPtr = std::shared_ptr<const BodyWriter>;

// Reads the first JSON value at the start of the body; whatever follows it is not read.
class JsonBodyReader final : public BodyReader {
 public:
  ErrorPtr Consume(std::string_view body, JsonTarget& target) const override;
};

// Writes the value compactly, without escaping "<", ">" and "&", and ends with one line feed.
class JsonBodyWriter final : public BodyWriter {
 public:
  ErrorPtr Produce(std::string& out, const JsonSource& value) const override;
};

}  // namespace tandor::openapi
