/*
 * Trims NUL bytes from both ends of a byte string and parses the rest as JSON, reporting parser
 * failures as a PlainError.
 */
#include "models/record.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

namespace tandor::models {

openapi::ErrorPtr ParseBinary(std::string_view bytes, boost::json::value& out) {
  size_t first = bytes.find_first_not_of('\0');
  // With NUL, "{}", NUL, first is 1 and the last index 2, so the length is 2.
  bytes = first == std::string_view::npos
              ? std::string_view()
              : bytes.substr(first, bytes.find_last_not_of('\0') - first + 1);
  // Unknown members may nest deeper than the records do.
  boost::json::parse_options options;
  options.max_depth = 10000;
  boost::system::error_code ec;
  out = boost::json::parse(bytes, ec, {}, options);
  if (ec) return std::make_unique<openapi::PlainError>(ec.message());
  return nullptr;
}

}  // namespace tandor::models
