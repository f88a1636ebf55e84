#include "openapi/reply.h"

#include "log/log.h"

namespace tandor::openapi {

void NotImplementedReply::WriteResponse(http::ResponseWriter& w, const BodyWriter* producer) const {
  w.WriteHeader(501);
  if (producer == nullptr) return;
  if (ErrorPtr error = producer->Produce(w.Body(), StringSource(message_))) {
    log::Printf("failed to write error response: %s", error->Text().c_str());
  }
}

}  // namespace tandor::openapi
