#include "openapi/media_type.h"

#include <cstring>
#include <optional>
#include <utility>

#include "openapi/trace.h"
#include "text/ascii.h"

namespace tandor::openapi {

namespace {

constexpr std::string_view kDefaultMediaType = "application/octet-stream";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsTSpecial(char c) { return c != '\0' && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }

// Token characters of a Content-Type value (RFC 2045 tspecials excluded).
bool IsMimeTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && IsMimeTokenChar(v[i])) ++i;
  return {v.substr(0, i), v.substr(i)};
}

// A token or a quoted string; value empty and rest == v when nothing valid is there.
std::pair<std::string, std::string_view> ConsumeValue(std::string_view v) {
  if (v.empty()) return {};
  if (v[0] != '"') {
    auto [token, rest] = ConsumeToken(v);
    return {std::string(token), rest};
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return {out, v.substr(i + 1)};
    // A backslash before a special character escapes it; before anything else it is literal.
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      out += v[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return {std::string(), v};
    out += c;
  }
  return {std::string(), v};  // no closing quote
}

struct MediaParam {
  std::string key;
  std::string value;
  std::string_view rest;
};

// One ";key=value"; key empty when v does not start with a valid parameter.
MediaParam ConsumeMediaParam(std::string_view v) {
  std::string_view rest = TrimLeft(v);
  if (rest.empty() || rest[0] != ';') return {{}, {}, v};
  rest = TrimLeft(rest.substr(1));
  auto [key, after_key] = ConsumeToken(rest);
  if (key.empty()) return {{}, {}, v};
  rest = TrimLeft(after_key);
  if (rest.empty() || rest[0] != '=') return {{}, {}, v};
  rest = TrimLeft(rest.substr(1));
  auto [value, after_value] = ConsumeValue(rest);
  if (value.empty() && after_value == rest) return {{}, {}, v};
  return {text::AsciiLowered(key), std::move(value), after_value};
}

std::string CheckMediaType(std::string_view s) {
  auto [type, rest] = ConsumeToken(s);
  if (type.empty()) return "mime: no media type";
  if (rest.empty()) return {};
  if (rest[0] != '/') return "mime: expected slash after first token";
  auto [subtype, tail] = ConsumeToken(rest.substr(1));
  if (subtype.empty()) return "mime: expected token after slash";
  if (!tail.empty()) return "mime: unexpected content after media subtype";
  return {};
}

bool ContainsIgnoreCase(const std::vector<std::string>& list, std::string_view value) {
  for (const auto& item : list) {
    if (http::EqualsIgnoreCase(item, value)) return true;
  }
  return false;
}

// Accept items: token characters of RFC 7230 plus "/".
bool IsAcceptTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == '/' || (u > 0x20 && u < 0x7f && std::strchr("()<>@,;:\\\"[]?={}", c) == nullptr);
}

std::string_view SkipAcceptSpace(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

// "0" or "1", optionally "." and digits; -1 when the text does not read that way.
double ExpectQuality(std::string_view& s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return -1;
  double q = s[0] == '1' ? 1 : 0;
  s.remove_prefix(1);
  if (s.empty() || s[0] != '.') return q;
  s.remove_prefix(1);
  double n = 0;
  double d = 1;
  while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
    // Digits past the fifteenth cannot change the value, and accumulating hundreds of them would
    // overflow both parts to infinity and make the quality NaN.
    if (d < 1e15) {
      n = n * 10 + (s[0] - '0');
      d *= 10;
    }
    s.remove_prefix(1);
  }
  return q + n / d;
}

size_t AcceptTokenLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsAcceptTokenChar(s[n])) ++n;
  return n;
}

// Skips a token or a quoted string; false when neither starts s.
bool SkipParameterValue(std::string_view& s) {
  if (!s.starts_with('"')) {
    size_t n = AcceptTokenLength(s);
    s.remove_prefix(n);
    return n > 0;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;  // a quoted pair
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;  // no closing quote
}

// One Accept item: a media range, then ";" parameters of which only the first "q" is read; the
// others (media type parameters, extensions) are stepped over, values quoted or not. Nullopt when
// the item does not read, which drops it and the rest of its line. Leaves s after the item.
std::optional<AcceptSpec> ConsumeAcceptItem(std::string_view& s) {
  size_t n = AcceptTokenLength(s);
  if (n == 0) return std::nullopt;
  AcceptSpec spec{s.substr(0, n), 1};
  bool has_quality = false;
  s = SkipAcceptSpace(s.substr(n));
  while (s.starts_with(';')) {
    s = SkipAcceptSpace(s.substr(1));
    if (s.empty() || s[0] == ',' || s[0] == ';') continue;  // an empty parameter
    n = AcceptTokenLength(s);
    if (n == 0) return std::nullopt;
    std::string_view name = s.substr(0, n);
    const bool is_quality = !has_quality && (name == "q" || name == "Q");
    s = SkipAcceptSpace(s.substr(n));
    if (!s.starts_with('=')) {
      // An extension may come without a value; a quality may not.
      if (is_quality) return std::nullopt;
      continue;
    }
    s = SkipAcceptSpace(s.substr(1));
    if (is_quality) {
      has_quality = true;
      spec.quality = ExpectQuality(s);
      // The number must be the whole value: "q=0.5x" does not read.
      if (spec.quality < 0 || AcceptTokenLength(s) > 0 || s.starts_with('"')) return std::nullopt;
    } else if (!SkipParameterValue(s)) {
      return std::nullopt;
    }
    s = SkipAcceptSpace(s);
  }
  return spec;
}

}  // namespace

MediaTypeResult ParseMediaType(std::string_view value) {
  size_t semicolon = value.find(';');
  std::string_view base = value.substr(0, semicolon);
  std::string media_type = text::AsciiLowered(Trim(base));
  if (std::string error = CheckMediaType(media_type); !error.empty()) return {{}, error};

  // Parameters are not kept, but a malformed or contradicting one makes the value invalid.
  std::vector<std::pair<std::string, std::string>> seen;
  std::string_view v = value.substr(base.size());
  while (!v.empty()) {
    v = TrimLeft(v);
    if (v.empty()) break;
    MediaParam param = ConsumeMediaParam(v);
    if (param.key.empty()) {
      if (Trim(param.rest) == ";") break;  // a trailing semicolon is allowed
      return {{}, "mime: invalid media parameter"};
    }
    for (const auto& [key, existing] : seen) {
      if (key == param.key && existing != param.value) {
        return {{}, "mime: duplicate parameter name"};
      }
    }
    seen.emplace_back(std::move(param.key), std::move(param.value));
    v = param.rest;
  }
  return {std::move(media_type), {}};
}

ContentTypeResult RequestContentType(const http::Headers& headers) {
  std::string_view original = headers.Get("Content-Type");
  MediaTypeResult parsed = ParseMediaType(original.empty() ? kDefaultMediaType : original);
  if (!parsed.error.empty()) {
    return {{},
            std::make_unique<ParseFailure>("Content-Type", "header", std::string(original),
                                           std::move(parsed.error))};
  }
  return {std::move(parsed.media_type), nullptr};
}

bool MediaTypeAccepted(const std::vector<std::string>& allowed, std::string_view media_type) {
  if (allowed.empty()) return true;
  if (ContainsIgnoreCase(allowed, media_type) || ContainsIgnoreCase(allowed, "*/*")) return true;
  size_t slash = media_type.find('/');
  if (slash == std::string_view::npos ||
      media_type.find('/', slash + 1) != std::string_view::npos) {
    return false;
  }
  return ContainsIgnoreCase(allowed, std::string(media_type.substr(0, slash)) + "/*");
}

std::string_view StripParameters(std::string_view media_type) {
  return media_type.substr(0, media_type.find(';'));
}

std::vector<AcceptSpec> ParseAccept(const http::Headers& headers) {
  std::vector<AcceptSpec> specs;
  for (const auto& field : headers.Fields()) {
    if (!http::EqualsIgnoreCase(field.name, "Accept")) continue;
    std::string_view s = SkipAcceptSpace(field.value);
    // Each item ends its line unless a comma follows it.
    while (std::optional<AcceptSpec> spec = ConsumeAcceptItem(s)) {
      specs.push_back(*spec);
      if (!s.starts_with(',')) break;
      s = SkipAcceptSpace(s.substr(1));
    }
  }
  return specs;
}

OfferPicker::OfferPicker(const http::Headers& headers, std::string_view default_offer)
    : headers_(&headers),
      default_offer_(default_offer),
      specs_(ParseAccept(headers)),
      best_(default_offer) {}

void OfferPicker::Offer(std::string_view raw_offer) {
  if (TraceEnabled()) {
    if (!traced_offers_.empty()) traced_offers_ += ' ';
    traced_offers_ += raw_offer;
  }
  // Without an Accept header the first offer wins.
  if (specs_.empty()) {
    if (!offered_) best_ = raw_offer;
    offered_ = true;
    return;
  }
  std::string_view offer = StripParameters(raw_offer);
  for (const AcceptSpec& spec : specs_) {
    if (spec.quality == 0 || spec.quality < best_quality_) continue;
    int specificity;
    if (spec.value == "*/*") {
      specificity = 2;
    } else if (spec.value.ends_with("/*")) {
      if (!offer.starts_with(spec.value.substr(0, spec.value.size() - 1))) continue;
      specificity = 1;
    } else {
      if (spec.value != offer) continue;
      specificity = 0;
    }
    if (spec.quality > best_quality_ || best_specificity_ > specificity) {
      best_quality_ = spec.quality;
      best_specificity_ = specificity;
      best_ = raw_offer;
    }
  }
}

void OfferPicker::TraceOutcome(const char* purpose) const {
  if (!TraceEnabled()) return;
  std::string accept;
  for (const auto& field : headers_->Fields()) {
    if (!http::EqualsIgnoreCase(field.name, "Accept")) continue;
    if (!accept.empty()) accept += ", ";
    accept += field.value;
  }
  const std::string shown_accept = accept.empty() ? "(none)" : Quote(accept);
  Trace("negotiated %s: Accept %s, offers [%s], default %s: %s%.*s", purpose, shown_accept.c_str(),
        traced_offers_.c_str(), Quote(default_offer_).c_str(), best_.empty() ? "none" : "chose ",
        int(best_.size()), best_.data());
}

std::string NegotiateContentType(const http::Headers& headers,
                                 const std::vector<std::string>& offers,
                                 std::string_view default_offer) {
  OfferPicker picker(headers, default_offer);
  for (const std::string& offer : offers) picker.Offer(offer);
  picker.TraceOutcome("a content type");
  return std::string(picker.Best());
}

}  // namespace tandor::openapi
