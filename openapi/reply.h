#pragma once

#include <string>

#include "http/api/handler.h"
#include "openapi/body.h"

namespace tandor::openapi {

// What an operation handler answers with: it writes its status, its own headers and an optional
// body through the writer of the negotiated media type ("Content-Type" is already set). It is
// written on the connection's event loop, whichever thread the handler ran on.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void WriteResponse(http::ResponseWriter& w, const BodyWriter* producer) const = 0;
};

// Status 501 with the message as one JSON string body. A failed body write is logged, not raised.
class NotImplementedReply final : public Reply {
 public:
  explicit NotImplementedReply(std::string message) : message_(std::move(message)) {}
  void WriteResponse(http::ResponseWriter& w, const BodyWriter* producer) const override;
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace tandor::openapi
