#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
#include "openapi/body.h"
#include "openapi/error.h"
#include "openapi/formats.h"

namespace tandor::openapi {

// Writes one error reply; the standard one is ServeError (openapi/serve_error.h).
using ServeErrorFn = std::function<void(http::ResponseWriter&, const http::Request&, const Error*)>;

// What the runtime reads from the API registry while it builds routes and serves requests. Every
// operation is read-only and called concurrently from serving threads once serving has started.
class Registry {
 public:
  virtual ~Registry() = default;

  // Readers and writers for the given media types (already stripped of parameters); a media type
  // that has none gets no entry.
  virtual std::map<std::string, BodyReaderPtr> ConsumersFor(
      const std::vector<std::string>& media_types) const = 0;
  virtual std::map<std::string, BodyWriterPtr> ProducersFor(
      const std::vector<std::string>& media_types) const = 0;
  virtual std::string DefaultConsumes() const = 0;
  virtual std::string DefaultProduces() const = 0;
  // The handler of an operation by upper-case method and cleaned path template; null when none.
  virtual http::HandlerPtr HandlerFor(std::string_view method, std::string_view path) const = 0;
  virtual ServeErrorFn ServeErrorFor(std::string_view operation_id) const = 0;
  virtual const FormatRegistry& Formats() const = 0;
};

}  // namespace tandor::openapi
