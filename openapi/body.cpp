#include "openapi/body.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>

namespace tandor::openapi {

ErrorPtr JsonBodyReader::Consume(std::string_view body, JsonTarget& target) const {
  // Unknown members may nest deeper than the records do; allow what common JSON readers allow.
  boost::json::parse_options options;
  options.max_depth = 10000;
  // The decoded value lives only while the target reads it: one arena, most bodies on the stack.
  unsigned char arena[16384];
  boost::json::monotonic_resource resource(arena, sizeof arena);
  unsigned char temp[4096];
  boost::json::parser parser(&resource, options, temp, sizeof temp);
  boost::system::error_code ec;
  // Treats the body as complete and stops after its first value.
  parser.write_some(body.data(), body.size(), ec);
  if (ec) return std::make_unique<PlainError>(ec.message());
  boost::json::value value = parser.release();
  return target.FromJson(value);
}

ErrorPtr JsonBodyWriter::Produce(std::string& out, const JsonSource& value) const {
  JsonWriter writer(out, /*escape_html=*/false);
  value.ToJson(writer);
  out += '\n';
  return nullptr;
}

}  // namespace tandor::openapi
