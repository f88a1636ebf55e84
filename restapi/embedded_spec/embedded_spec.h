#pragma once

#include <string_view>

namespace tandor::restapi {

// The API document as written, served byte for byte at /swagger.json.
extern const std::string_view SwaggerJSON;
// The same document with its one inline composed schema lifted into a definition of its own;
// the working description for routing and binding.
extern const std::string_view FlatSwaggerJSON;

}  // namespace tandor::restapi
