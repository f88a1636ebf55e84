#pragma once

#include <memory>
#include <string>
#include <utility>

#include "http/api/handler.h"
#include "models/field.h"
#include "models/record.h"
#include "openapi/body.h"
#include "openapi/reply.h"

// Replies that any operation's handler can return (every Handle returns an openapi::Reply).
namespace tandor::operations {

// A status and, optionally, a JSON body written with the media type negotiated with the client's
// Accept header. Without a body the response carries no Content-Type. A body the writer cannot
// encode is thrown: the status is already out, so the server abandons the exchange.
class JsonReply final : public openapi::Reply {
 public:
  explicit JsonReply(int status, std::unique_ptr<const openapi::JsonSource> body = nullptr)
      : status_(status), body_(std::move(body)) {}
  void WriteResponse(http::ResponseWriter& w, const openapi::BodyWriter* producer) const override;

 private:
  int status_;
  std::unique_ptr<const openapi::JsonSource> body_;
};

// The status alone, for example 201 or 204.
std::unique_ptr<openapi::Reply> NewStatusReply(int status);

// An error in the form of the server's own: {"code":status,"message":message}, for example 400
// or 404.
std::unique_ptr<openapi::Reply> NewErrorReply(int status, std::string message);

namespace replies_internal {
template <models::RecordType T>
class OwnedRecord final : public openapi::JsonSource {
 public:
  explicit OwnedRecord(T record) : record_(std::move(record)) {}
  void ToJson(openapi::JsonWriter& writer) const override {
    models::RecordSource<T>(record_).ToJson(writer);
  }

 private:
  T record_;
};
}  // namespace replies_internal

// A record of models/ as the body, for example 200 and the operation's wrapper record.
template <models::RecordType T>
std::unique_ptr<openapi::Reply> NewRecordReply(int status, T record) {
  return std::make_unique<JsonReply>(
      status, std::make_unique<replies_internal::OwnedRecord<T>>(std::move(record)));
}

}  // namespace tandor::operations
