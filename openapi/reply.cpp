#include "openapi/reply.h"

#include "log/log.h"

namespace tandor::openapi {

void NotImplementedReply::WriteResponse(http::ResponseWriter& w, const BodyWriter* producer) const {
  w.WriteHeader(501);
  if (producer == nullptr) return;
  // A JSON string and its line end: one allocation for the usual message instead of regrowth.
  w.Body().reserve(w.Body().size() + message_.size() + 3);
  if (ErrorPtr error = producer->Produce(w.Body(), StringSource(message_))) {
    log::Printf("failed to write error response: %s", error->Text().c_str());
  }
}

}  // namespace tandor::openapi
