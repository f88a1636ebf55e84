#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/api/handler.h"
#include "openapi/body.h"
#include "openapi/document.h"
#include "openapi/formats.h"

namespace tandor::openapi {

// One operation that has a handler, fixed when the router is built.
struct Route {
  const OperationSpec* operation = nullptr;
  std::string method;                    // upper case
  std::string path_template;             // cleaned, as matched (base path included)
  std::string operation_id;              // empty: the document carries none
  std::vector<std::string> param_names;  // placeholders in template order
  std::vector<std::string> consumes;     // media types without parameters
  std::vector<std::string> produces;
  std::map<std::string, BodyReaderPtr> consumers;
  std::map<std::string, BodyWriterPtr, std::less<>> producers;  // found by a view of the format
  http::HandlerPtr handler;
  const FormatRegistry* formats = nullptr;  // the registry's, handed to validation
};

// The (name, value) pairs of a match in template order. Names view the route's placeholder names
// (or, as in tests, literals); the values share one buffer kept by offset, so copies and moves stay
// valid and a few short values need no allocation.
class PathParams {
 public:
  static constexpr size_t kCapacity = 8;  // the router routes no template with more placeholders
  using Entry = std::pair<std::string_view, std::string_view>;

  PathParams() = default;
  PathParams(std::initializer_list<Entry> entries);

  // The router never routes more than kCapacity placeholders, so a parameter beyond it is a
  // programming error: both throw std::length_error.
  void Add(std::string_view name, std::string_view value);
  // The value percent-decoded, or as sent when an escape is malformed.
  void AddEscaped(std::string_view name, std::string_view escaped);

  size_t size() const { return size_; }
  Entry operator[](size_t i) const {
    return {slots_[i].name, std::string_view(values_).substr(slots_[i].offset, slots_[i].length)};
  }
  bool operator==(const PathParams& other) const;

  class Iterator {
   public:
    Iterator(const PathParams& params, size_t i) : params_(&params), i_(i) {}
    Entry operator*() const { return (*params_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const PathParams* params_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, size_); }

 private:
  struct Slot {
    std::string_view name;
    size_t offset = 0;
    size_t length = 0;
  };
  std::array<Slot, kCapacity> slots_{};
  size_t size_ = 0;
  std::string values_;
};

// A request matched to a route. The router attaches it to the request while the next handler runs.
class MatchedRoute final : public http::RequestAttachment {
 public:
  MatchedRoute(const Route& route, PathParams params)
      : route_(&route), params_(std::move(params)) {}

  const Route& RouteData() const { return *route_; }
  const OperationSpec& Operation() const { return *route_->operation; }
  const std::string& PathTemplate() const { return route_->path_template; }
  const std::string& OperationId() const { return route_->operation_id; }
  const std::vector<std::string>& Consumes() const { return route_->consumes; }
  const std::vector<std::string>& Produces() const { return route_->produces; }
  const std::map<std::string, BodyReaderPtr>& Consumers() const { return route_->consumers; }
  const std::map<std::string, BodyWriterPtr, std::less<>>& Producers() const {
    return route_->producers;
  }
  const http::HandlerPtr& Handler() const { return route_->handler; }
  const FormatRegistry& Formats() const { return *route_->formats; }

  // (name, percent-decoded value) in template order.
  const PathParams& Params() const { return params_; }
  std::optional<std::string_view> Param(std::string_view name) const;

  // The reader chosen for the request body by the request checks; null until then.
  const BodyReader* Consumer() const { return consumer_; }
  // Per-request scratch state, so the checks may set it on the route the request carries.
  void SetConsumer(const BodyReader* reader) const { consumer_ = reader; }

 private:
  const Route* route_;
  PathParams params_;
  mutable const BodyReader* consumer_ = nullptr;
};

// Points the request at a route while one handler call runs.
class AttachGuard {
 public:
  AttachGuard(http::Request& r, const MatchedRoute& route) : r_(r), previous_(r.attachment) {
    r.attachment = &route;
  }
  ~AttachGuard() { r_.attachment = previous_; }
  AttachGuard(const AttachGuard&) = delete;
  AttachGuard& operator=(const AttachGuard&) = delete;

 private:
  http::Request& r_;
  const http::RequestAttachment* previous_;
};

}  // namespace tandor::openapi
