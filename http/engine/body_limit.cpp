/*
 * Fills the writer with the 413 answer; a limit of 4194304 reads "request body is larger than
 * 4194304 bytes".
 */
#include "http/engine/body_limit.h"

#include <string>

namespace tandor::http {

void WriteBodyTooLarge(ResponseWriter& w, int64_t max_body_bytes) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(413);
  w.Write(R"({"code":413,"message":"request body is larger than )" +
          std::to_string(max_body_bytes) + R"( bytes"})");
}

}  // namespace tandor::http
