/*
 * Checks a handler's status and fields and decides which length, body and date go out with the
 * response. PlanResponseHead makes these decisions in one pass over the fields, while the two
 * small helpers answer questions about a single field.
 */
#include "http/engine/response_head.h"

#include <algorithm>

#include "http/engine/field_syntax.h"

namespace tandor::http {

namespace {

// An empty value passes, an empty name does not. The explicit length 3 keeps NUL in the refused
// set.
bool IsValidField(const HeaderField& field) {
  return !field.name.empty() && std::all_of(field.name.begin(), field.name.end(), IsTokenChar) &&
         field.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::optional<ResponseHeadPlan> PlanResponseHead(int status, const Headers& fields,
                                                 size_t body_length, bool head_request) {
  if (status < 100 || status > 999) return std::nullopt;
  ResponseHeadPlan plan;
  plan.with_length = StatusHasContent(status);
  // A HEAD response with status 200 keeps its length but sends no body; a 204 has neither.
  plan.send_body = plan.with_length && !head_request;
  plan.body_length = body_length;
  for (const HeaderField& field : fields.Fields()) {
    if (!IsValidField(field)) return std::nullopt;
    if (EqualsIgnoreCase(field.name, "Date")) plan.add_date = false;
    // A HEAD handler that wrote no body may say what a GET would have sent.
    if (head_request && body_length == 0 && plan.declared_length.empty() &&
        EqualsIgnoreCase(field.name, "Content-Length")) {
      // This is a view, so the plan must not outlive `fields`. The first non-empty value wins.
      plan.declared_length = SentFieldValue(field.value);
    }
  }
  return plan;
}

bool IsServerOwnedField(std::string_view name) {
  // By length first: this runs for every field of every response.
  switch (name.size()) {
    // Each name must stand under its own length, or it is never matched.
    case 2:
      return EqualsIgnoreCase(name, "TE");
    case 7:
      return EqualsIgnoreCase(name, "Upgrade");
    case 10:
      return EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Keep-Alive");
    case 14:
      return EqualsIgnoreCase(name, "Content-Length");
    case 16:
      return EqualsIgnoreCase(name, "Proxy-Connection");
    case 17:
      return EqualsIgnoreCase(name, "Transfer-Encoding");
    default:
      return false;
  }
}

std::string_view SentFieldValue(std::string_view value) { return TrimOws(value); }

}  // namespace tandor::http
