#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flags/option.h"
#include "http/api/handler.h"
#include "openapi/body.h"
#include "openapi/document.h"
#include "openapi/formats.h"
#include "openapi/registry.h"
#include "openapi/root_handler.h"
#include "openapi/routing_context.h"
#include "restapi/operations/authenticators.h"
#include "restapi/operations/orvex_lumatrix_interfaces/operations.h"

namespace tandor::operations {

// Extra command-line options that the entry point adds to its parser.
struct CommandLineOptionsGroup {
  std::string ShortDescription;
  std::string LongDescription;
  std::vector<flags::Option> Options;
};

// The API registry: the document, body readers and writers, one handler slot per operation, the
// error writer, the hooks and the handler table. Configured on the start-up thread, then only
// read. The RoutingContext refers back to it, so it is neither copied nor moved.
class TandorAPI final : public openapi::Registry {
 public:
  explicit TandorAPI(std::shared_ptr<const openapi::ApiDocument> document);
  TandorAPI(const TandorAPI&) = delete;
  TandorAPI& operator=(const TandorAPI&) = delete;

  void UseRedoc() { useSwaggerUI_ = false; }
  void UseSwaggerUI() { useSwaggerUI_ = true; }
  void SetDefaultProduces(std::string media_type) { defaultProduces_ = std::move(media_type); }
  void SetDefaultConsumes(std::string media_type) { defaultConsumes_ = std::move(media_type); }
  std::string DefaultProduces() const override { return defaultProduces_; }
  std::string DefaultConsumes() const override { return defaultConsumes_; }
  // Takes effect only before the RoutingContext is made.
  void SetSpec(std::shared_ptr<const openapi::ApiDocument> document) {
    spec_ = std::move(document);
  }

  const openapi::FormatRegistry& Formats() const override { return *formats_; }
  void RegisterFormat(std::string name, openapi::FormatRegistry::Validator validator);

  // Null when every registration is there, else "missing registration: ..." naming each gap.
  openapi::ErrorPtr Validate() const;

  openapi::ServeErrorFn ServeErrorFor(std::string_view operation_id) const override;
  // The API has no authentication: always absent.
  std::optional<std::map<std::string, Authenticator>> AuthenticatorsFor(
      const std::map<std::string, std::string>& schemes) const;
  Authenticator Authorizer() const { return nullptr; }

  std::map<std::string, openapi::BodyReaderPtr> ConsumersFor(
      const std::vector<std::string>& media_types) const override;
  std::map<std::string, openapi::BodyWriterPtr> ProducersFor(
      const std::vector<std::string>& media_types) const override;
  void RegisterConsumer(std::string media_type, openapi::BodyReaderPtr reader);
  void RegisterProducer(std::string media_type, openapi::BodyWriterPtr writer);

  // The handler table: upper-case method, then the template without its trailing slash.
  http::HandlerPtr HandlerFor(std::string_view method, std::string_view path) const override;
  // Builds the table unless it already holds a method.
  void Init();
  // Made once, from spec and this registry.
  std::shared_ptr<const openapi::RoutingContext> Context();
  // The root handler: Middleware's result when set, else document endpoint, docs page, router,
  // builder(operation executor). Builds the table and the routes first.
  http::HandlerPtr Serve(const openapi::HandlerWrapper& builder);
  // Wraps one table entry; root handlers built before keep the old one.
  void AddMiddlewareFor(std::string_view method, std::string_view path,
                        const openapi::HandlerWrapper& builder);

 private:
  void initHandlerCache();

  std::shared_ptr<const openapi::ApiDocument> spec_;
  std::shared_ptr<const openapi::RoutingContext> context_;
  std::map<std::string, std::map<std::string, http::HandlerPtr, std::less<>>, std::less<>>
      handlers_;
  openapi::FormatRegistry* formats_;  // the runtime's shared default, not owned
  std::map<std::string, openapi::BodyReaderPtr> customConsumers_;
  std::map<std::string, openapi::BodyWriterPtr> customProducers_;
  std::string defaultConsumes_ = "application/json";
  std::string defaultProduces_ = "application/json";

 public:
  std::optional<std::function<http::HandlerPtr(openapi::HandlerWrapper)>> Middleware;

 private:
  bool useSwaggerUI_ = false;

 public:
  // Never called: the document declares no security schemes.
  BasicAuthFactory BasicAuthenticator = BasicAuth;
  APIKeyAuthFactory APIKeyAuthenticator = APIKeyAuth;
  BearerAuthFactory BearerAuthenticator = BearerAuth;

  openapi::BodyReaderPtr JSONConsumer = std::make_shared<openapi::JsonBodyReader>();
  openapi::BodyWriterPtr JSONProducer = std::make_shared<openapi::JsonBodyWriter>();

#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  std::shared_ptr<const orvex_lumatrix_interfaces::ID##Handler>                        \
      OrvexLumatrixInterfaces##ID##Handler;
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION

  openapi::ServeErrorFn ServeError;
  std::function<void()> PreServerShutdown = [] {};
  std::function<void()> ServerShutdown = [] {};
  std::vector<CommandLineOptionsGroup> CommandLineOptionsGroups;
  // Set: the server's log lines go here, already formatted. This version never sets it.
  std::function<void(std::string_view message)> Logger;
};

// A registry over the document with every slot holding its not-implemented handler.
std::unique_ptr<TandorAPI> NewTandorAPI(std::shared_ptr<const openapi::ApiDocument> document);

}  // namespace tandor::operations
