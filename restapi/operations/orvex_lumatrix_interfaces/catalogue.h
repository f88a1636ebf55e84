#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tandor::orvex_lumatrix_interfaces {

// Which parameters an operation binds: A none; B Index; C Name; D Destination;
// E Destination, Index; F body; G body, Index; H body, Name; I body, Destination;
// J body, Destination, Index.
enum class Family { A, B, C, D, E, F, G, H, I, J };

struct Operation {
  std::string_view id;
  std::string_view method;  // upper case
  int template_number;      // 1 to 19
  std::string_view path;    // the template as the API document writes it
  Family family;
  std::string_view wrapper;     // the models wrapper type of the body and the 200 reply
  std::string_view parse_name;  // reported for a body that cannot be decoded
  std::string_view body_field;  // the parameter record's body field

  constexpr bool TakesBody() const { return method == "PUT" || method == "POST"; }
};

// The 60 operations in ascending byte order of their IDs, the handler slots' declaration order.
inline constexpr std::array kOperations = {
#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  Operation{#ID, #METHOD, TEMPLATE, PATH, Family::FAMILY, #WRAPPER, PARSE_NAME, #BODY_FIELD},
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION
};

// The operation ID formed from a method and a path template: the capitalised method, then each
// piece of the template between "/", "-", "=", "{" and "}" with a capital first letter ("id" and
// "ipv4" become "ID" and "IPV4").
std::string OperationID(std::string_view method, std::string_view path_template);

}  // namespace tandor::orvex_lumatrix_interfaces
