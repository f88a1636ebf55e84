/*
 * Turns a status and an optional JSON source into a response. NewStatusReply leaves the source
 * out, NewErrorReply wraps its message in an ErrorObject, and JsonReply::WriteResponse later has
 * the producer encode the source it holds.
 */
#include "restapi/operations/replies.h"

#include <cstdint>
#include <stdexcept>

#include "openapi/serve_error.h"

namespace tandor::operations {

namespace {

// Owns its message, because the body is encoded in WriteResponse, after the call that made the
// reply has returned.
class ErrorObject final : public openapi::JsonSource {
 public:
  ErrorObject(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  void ToJson(openapi::JsonWriter& writer) const override {
    openapi::WriteErrorObject(writer, code_, message_);
  }

 private:
  int32_t code_;
  std::string message_;
};

}  // namespace

void JsonReply::WriteResponse(http::ResponseWriter& w, const openapi::BodyWriter* producer) const {
  w.WriteHeader(status_);
  if (!body_) {
    // The routing context set the negotiated type before it knew there would be no body.
    w.Header().Remove("Content-Type");
    return;
  }
  if (producer == nullptr) throw std::runtime_error("no body writer for the reply");
  if (openapi::ErrorPtr error = producer->Produce(w.Body(), *body_)) {
    throw std::runtime_error(error->Text());
  }
}

std::unique_ptr<openapi::Reply> NewStatusReply(int status) {
  return std::make_unique<JsonReply>(status);
}

std::unique_ptr<openapi::Reply> NewErrorReply(int status, std::string message) {
  // One number serves twice: 404 becomes both the HTTP status and the "code" in the body.
  return std::make_unique<JsonReply>(status,
                                     std::make_unique<ErrorObject>(status, std::move(message)));
}

}  // namespace tandor::operations
