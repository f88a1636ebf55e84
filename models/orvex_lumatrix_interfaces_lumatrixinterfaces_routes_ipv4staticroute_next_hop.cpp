#include "models/orvex_lumatrix_interfaces_lumatrixinterfaces_routes_ipv4staticroute_next_hop.h"

#include <utility>

namespace tandor::models {

std::string OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop::MarshalJSON()
    const {
  std::string group = OrvexLumatrixInterfacesRouteNextHopGroup.MarshalBinary();
  std::string own =
      OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHopAllOf1.MarshalBinary();
  // "{}" is the shortest object; a shorter text has no members.
  bool group_empty = group.size() < 3;
  bool own_empty = own.size() < 3;
  if (group_empty && own_empty) return "{}";
  if (own_empty) return group;
  if (group_empty) return own;
  group.pop_back();
  group += ',';
  group.append(own, 1);
  return group;
}

openapi::ErrorPtr
OrvexLumatrixInterfacesLumatrixinterfacesRoutesIpv4staticrouteNextHop::UnmarshalJSON(
    std::string_view bytes) {
  boost::json::value value;
  if (auto error = ParseBinary(bytes, value)) return error;
  // null reads as an object without members: both parts start afresh.
  if (value.is_null()) {
    *this = {};
    return nullptr;
  }
  return json_read::ReadObject(value, *this, "record", "");
}

}  // namespace tandor::models
