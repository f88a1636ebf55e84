#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/api/handler.h"
#include "openapi/error.h"

namespace tandor::openapi {

// The media type of a Content-Type value: lower-cased, without parameters.
struct MediaTypeResult {
  std::string media_type;
  std::string error;  // the parser's reason; empty on success
};
MediaTypeResult ParseMediaType(std::string_view value);

// The request body's media type; a missing or empty header counts as "application/octet-stream".
// A header that does not parse gives a 400 ParseFailure named "Content-Type".
struct ContentTypeResult {
  std::string media_type;
  ErrorPtr error;
};
ContentTypeResult RequestContentType(const http::Headers& headers);

// Whether a body of media_type may be sent to an operation that consumes `allowed`.
bool MediaTypeAccepted(const std::vector<std::string>& allowed, std::string_view media_type);

// The text before the first ";", as offers and route lists are compared.
std::string_view StripParameters(std::string_view media_type);

// One item of an Accept header.
struct AcceptSpec {
  std::string_view value;
  double quality = 1;
};
// The items of every Accept line of the headers; views into the header values.
std::vector<AcceptSpec> ParseAccept(const http::Headers& headers);

// Picks the best of offers made one by one for the request's Accept header. The choice views the
// offer it was given (or default_offer), so the offers must outlive the picker's result.
class OfferPicker {
 public:
  OfferPicker(const http::Headers& headers, std::string_view default_offer);
  void Offer(std::string_view raw_offer);
  // default_offer when no offer fits.
  std::string_view Best() const { return best_; }
  // When tracing is on, writes what was negotiated for `purpose`: the Accept value, the offers,
  // the default and the outcome.
  void TraceOutcome(const char* purpose) const;

 private:
  const http::Headers* headers_;
  std::string_view default_offer_;
  std::string traced_offers_;  // filled only while tracing
  std::vector<AcceptSpec> specs_;
  std::string_view best_;
  bool offered_ = false;
  double best_quality_ = -1;
  int best_specificity_ = 3;  // 0 exact, 1 "type/*", 2 "*/*"
};

// The best of the offers for the request's Accept header, or default_offer when none fits.
std::string NegotiateContentType(const http::Headers& headers,
                                 const std::vector<std::string>& offers,
                                 std::string_view default_offer);

}  // namespace tandor::openapi
