/*
 * Derives operation IDs from a method and a path template by splitting the template at its
 * separators and capitalising the pieces.
 */
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.h"

#include "text/ascii.h"

namespace tandor::orvex_lumatrix_interfaces {

namespace {

void AppendPiece(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  // Only a whole piece matches, so "ids" becomes "Ids".
  if (piece == "id") {
    out += "ID";
  } else if (piece == "ipv4") {
    out += "IPV4";
  } else {
    out += text::AsciiUpper(piece.front());
    out.append(piece.substr(1));
  }
}

}  // namespace

// "GET" with "/interfaces/id={id}/ipv4" gives "GetInterfacesIDIDIPV4"; the empty pieces between
// adjacent separators add nothing.
std::string OperationID(std::string_view method, std::string_view path_template) {
  std::string id;
  for (size_t i = 0; i < method.size(); ++i)
    id += i == 0 ? text::AsciiUpper(method[i]) : text::AsciiLower(method[i]);
  constexpr std::string_view kSeparators = "/-={}";
  size_t start = 0;
  while (start <= path_template.size()) {
    size_t end = path_template.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = path_template.size();
    AppendPiece(id, path_template.substr(start, end - start));
    start = end + 1;
  }
  return id;
}

}  // namespace tandor::orvex_lumatrix_interfaces
