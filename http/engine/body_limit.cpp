#include "http/engine/body_limit.h"

#include <string>

namespace tandor::http {

namespace {

void WriteJsonError(ResponseWriter& w, int code, const std::string& message) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(code);
  w.Write(R"({"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("})");
}

}  // namespace

void WriteBodyTooLarge(ResponseWriter& w, int64_t max_body_bytes) {
  WriteJsonError(w, 413,
                 "request body is larger than " + std::to_string(max_body_bytes) + " bytes");
}

void WriteHandlerTimeout(ResponseWriter& w) {
  WriteJsonError(w, 503, "the handler did not answer in time");
}

void WriteServerBusy(ResponseWriter& w) {
  w.Header().Set("Retry-After", "1");
  WriteJsonError(w, 503, "the server holds as many request bodies as it can; try again later");
}

}  // namespace tandor::http
