/*
 * Ties operation handlers, body readers and writers and the API document into one servable
 * handler. NewTandorAPI fills the slots with not-implemented handlers, which start-up code can
 * replace; Init then copies the slots into a table keyed by method and path, and Serve puts the
 * root handler on top. The routing context is made from this registry, and the table's operations
 * point to that context. Order matters: a slot changed after the table is built does not reach it.
 */
#include "restapi/operations/tandor_api.h"

#include <utility>

#include "openapi/serve_error.h"
#include "text/ascii.h"

namespace tandor::operations {

namespace oli = orvex_lumatrix_interfaces;

namespace {

constexpr std::string_view kJsonMediaType = "application/yang-data+json";

// The table's key of a request path: "/" is the empty key, anything else is used as it is.
std::string_view LookupKey(std::string_view path) {
  return path == "/" ? std::string_view() : path;
}

// The table's key of a document template: without its trailing slash.
std::string_view TemplateKey(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

template <class Map, class Custom, class Json>
Map Lookup(const std::vector<std::string>& media_types, const Custom& custom, const Json& json) {
  Map out;
  // A media type with neither a JSON slot nor a registration is left out, so the result can be
  // smaller than the list asked for.
  for (const std::string& media_type : media_types) {
    if (media_type == kJsonMediaType && json) out[media_type] = json;
    // Comes second so that a reader or writer registered for the JSON media type overrides the
    // built-in slot.
    if (auto it = custom.find(media_type); it != custom.end()) out[media_type] = it->second;
  }
  return out;
}

}  // namespace

TandorAPI::TandorAPI(std::shared_ptr<const openapi::ApiDocument> document)
    : spec_(std::move(document)),
      formats_(&openapi::FormatRegistry::Default()),
      ServeError(openapi::ServeError) {}

void TandorAPI::RegisterFormat(std::string name, openapi::FormatRegistry::Validator validator) {
  // formats_ points to the runtime's shared registry, so the new format also applies to other
  // users of that default.
  formats_->Add(std::move(name), std::move(validator));
}

openapi::ErrorPtr TandorAPI::Validate() const {
  std::vector<std::string_view> missing;
  if (!JSONConsumer) missing.push_back("JSONConsumer");
  if (!JSONProducer) missing.push_back("JSONProducer");
// NewTandorAPI fills each slot, so after it a gap here means that a slot was set back to null; a
// registry built with the constructor alone reports them all.
#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  if (!OrvexLumatrixInterfaces##ID##Handler) {                                         \
    missing.push_back("orvex_lumatrix_interfaces." #ID "Handler");                     \
  }
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION
  if (missing.empty()) return nullptr;
  std::string names;
  for (std::string_view name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return std::make_unique<openapi::PlainError>("missing registration: " + names);
}

openapi::ServeErrorFn TandorAPI::ServeErrorFor(std::string_view /*operation_id*/) const {
  return ServeError;
}

std::optional<std::map<std::string, Authenticator>> TandorAPI::AuthenticatorsFor(
    const std::map<std::string, std::string>& /*schemes*/) const {
  return std::nullopt;
}

std::map<std::string, openapi::BodyReaderPtr> TandorAPI::ConsumersFor(
    const std::vector<std::string>& media_types) const {
  return Lookup<std::map<std::string, openapi::BodyReaderPtr>>(media_types, customConsumers_,
                                                               JSONConsumer);
}

std::map<std::string, openapi::BodyWriterPtr> TandorAPI::ProducersFor(
    const std::vector<std::string>& media_types) const {
  return Lookup<std::map<std::string, openapi::BodyWriterPtr>>(media_types, customProducers_,
                                                               JSONProducer);
}

void TandorAPI::RegisterConsumer(std::string media_type, openapi::BodyReaderPtr reader) {
  // A second registration for the same media type replaces the first.
  customConsumers_[std::move(media_type)] = std::move(reader);
}

void TandorAPI::RegisterProducer(std::string media_type, openapi::BodyWriterPtr writer) {
  customProducers_[std::move(media_type)] = std::move(writer);
}

http::HandlerPtr TandorAPI::HandlerFor(std::string_view method, std::string_view path) const {
  // Methods match in any case, paths exactly: "get" with "/" finds the entry under "GET" and the
  // empty key, while "/a/" misses a template stored as "/a".
  auto by_method = handlers_.find(text::AsciiUppered(method));
  if (by_method == handlers_.end()) return nullptr;
  auto entry = by_method->second.find(LookupKey(path));
  return entry == by_method->second.end() ? nullptr : entry->second;
}

void TandorAPI::Init() {
  // The check keeps entries wrapped by AddMiddlewareFor from being overwritten by a rebuild. With
  // all slots empty the table stays empty, and the next call tries again.
  if (handlers_.empty()) initHandlerCache();
}

std::shared_ptr<const openapi::RoutingContext> TandorAPI::Context() {
  if (!context_) context_ = std::make_shared<openapi::RoutingContext>(spec_, *this);
  return context_;
}

void TandorAPI::initHandlerCache() {
  // Makes context_ first, since the operations built below keep its raw pointer.
  Context();
  // A snapshot of the slots. An empty slot gets no entry, so its operation is not routed rather
  // than reached without a handler.
#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  if (OrvexLumatrixInterfaces##ID##Handler) {                                          \
    handlers_[#METHOD][std::string(TemplateKey(PATH))] =                               \
        oli::New##ID(context_.get(), OrvexLumatrixInterfaces##ID##Handler);            \
  }
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION
}

http::HandlerPtr TandorAPI::Serve(const openapi::HandlerWrapper& builder) {
  Init();
  // Middleware takes over the whole root handler, so the choice of docs page has no effect on this
  // path.
  if (Middleware) return (*Middleware)(builder);
  return openapi::RootHandler(
      Context(), useSwaggerUI_ ? openapi::DocsPage::kExplorer : openapi::DocsPage::kReference,
      builder);
}

void TandorAPI::AddMiddlewareFor(std::string_view method, std::string_view path,
                                 const openapi::HandlerWrapper& builder) {
  const std::string upper = text::AsciiUppered(method);
  const std::string_view key = LookupKey(path);
  // Without a table there would be no entry to wrap, so it is built before the lookup; from then
  // on the slots are fixed.
  Init();
  auto by_method = handlers_.find(upper);
  if (by_method == handlers_.end()) return;
  auto entry = by_method->second.find(key);
  // Repeated calls nest, the latest outermost: adding A and then B to handler h gives B(A(h)). An
  // unknown method or path changes nothing.
  if (entry != by_method->second.end()) entry->second = builder(entry->second);
}

std::unique_ptr<TandorAPI> NewTandorAPI(std::shared_ptr<const openapi::ApiDocument> document) {
  auto api = std::make_unique<TandorAPI>(std::move(document));
#define OPERATION(ID, METHOD, TEMPLATE, PATH, FAMILY, WRAPPER, PARSE_NAME, BODY_FIELD) \
  api->OrvexLumatrixInterfaces##ID##Handler = oli::NotImplementedHandler<oli::ID##Params>();
#include "restapi/operations/orvex_lumatrix_interfaces/catalogue.def"
#undef OPERATION
  return api;
}

}  // namespace tandor::operations
