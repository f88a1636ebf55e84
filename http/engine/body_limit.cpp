/*
 * Builds the 413 and 503 answers through one function, WriteRefusal, which leaves the answer to
 * the API's writer when one is set and otherwise writes plain text.
 */
#include "http/engine/body_limit.h"

#include <string>

namespace tandor::http {

void WriteRefusal(const ErrorWriter& write_error, ResponseWriter& w, int status,
                  std::string_view message) {
  if (write_error) return write_error(w, status, message);
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // Must come before Write, which would otherwise fix the status at 200.
  w.WriteHeader(status);
  w.Write(std::string(message));
}

void WriteBodyTooLarge(const ErrorWriter& write_error, ResponseWriter& w, int64_t max_body_bytes) {
  WriteRefusal(write_error, w, 413,
               "request body is larger than " + std::to_string(max_body_bytes) + " bytes");
}

void WriteServerBusy(const ErrorWriter& write_error, ResponseWriter& w) {
  // Set before the refusal is written, so both the API's writer and the plain-text path start with
  // it.
  w.Header().Set("Retry-After", "1");
  WriteRefusal(write_error, w, 503,
               "the server holds as many request bodies as it can; try again later");
}

void WriteHandlerTimeout(const ErrorWriter& write_error, ResponseWriter& w) {
  WriteRefusal(write_error, w, 503, "the handler did not answer in time");
}

}  // namespace tandor::http
