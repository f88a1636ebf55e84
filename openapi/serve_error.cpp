/*
 * Turns errors into JSON replies holding a code and a message. ServeError reduces a list to its
 * first failure and calls itself with that, adds the Allow header for a refused method, then
 * derives the status from the error's code. Headers are set before WriteHeader in each path.
 */
#include "openapi/serve_error.h"

#include <string>
#include <vector>

#include "openapi/json_writer.h"

namespace tandor::openapi {

namespace {

// Depth first and in order, skipping nulls: [null, [A, B], C] gives A, B, C. The pointers are
// borrowed from the list, which must outlive them.
void Flatten(const FailureList& list, std::vector<const Error*>& out) {
  for (const ErrorPtr& member : list.Members()) {
    if (!member) continue;
    if (const auto* nested = dynamic_cast<const FailureList*>(member.get())) {
      Flatten(*nested, out);
    } else {
      out.push_back(member.get());
    }
  }
}

std::string ErrorBody(int32_t code, std::string_view message) {
  std::string out;
  JsonWriter writer(out, /*escape_html=*/true);
  WriteErrorObject(writer, code, message);
  return out;
}

void WriteUnknown(http::ResponseWriter& w) {
  w.WriteHeader(500);
  w.Write(ErrorBody(500, "Unknown error"));
}

}  // namespace

void WriteErrorObject(JsonWriter& writer, int32_t code, std::string_view message) {
  writer.BeginObject();
  writer.Key("code");
  writer.Int(code);
  writer.Key("message");
  writer.String(message);
  writer.EndObject();
}

void WriteServerError(http::ResponseWriter& w, int status, std::string_view message) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(ErrorBody(status, message));
}

void ServeError(http::ResponseWriter& w, const http::Request& request, const Error* error) {
  w.Header().Set("Content-Type", "application/json");
  if (error == nullptr) return WriteUnknown(w);
  if (const auto* list = dynamic_cast<const FailureList*>(error)) {
    std::vector<const Error*> flat;
    // A list with no real failure leaves flat empty and is answered like a null error, with a 500.
    Flatten(*list, flat);
    // Only the first failure is sent.
    return ServeError(w, request, flat.empty() ? nullptr : flat.front());
  }
  if (const auto* not_allowed = dynamic_cast<const MethodNotAllowedError*>(error)) {
    std::string allow;
    for (const std::string& method : not_allowed->Allowed()) {
      if (!allow.empty()) allow += ',';
      allow += method;
    }
    w.Header().Add("Allow", allow);
  }
  const bool head = request.method == "HEAD";
  if (std::optional<int32_t> code = error->Code()) {
    // Codes from 600 up are not HTTP statuses: 601 is sent as status 422 while the body still says
    // 601.
    w.WriteHeader(*code < 600 ? *code : 422);
    if (!head) w.Write(ErrorBody(*code, error->Text()));
    return;
  }
  // An error that carries no code counts as a server failure but keeps its own text.
  w.WriteHeader(500);
  if (!head) w.Write(ErrorBody(500, error->Text()));
}

}  // namespace tandor::openapi
