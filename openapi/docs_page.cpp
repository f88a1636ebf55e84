/*
 * Renders two HTML pages that load a documentation viewer from public CDNs and point it at an API
 * document's URL. Each render function prepares its values, passing caller text through
 * EscapeHtml, and hands them with a fixed template to Fill. Fill inserts values exactly as given,
 * so any escaping has to come before it.
 */
#include "openapi/docs_page.h"

#include <initializer_list>
#include <utility>

namespace tandor::openapi {

namespace {

// The closing slash matters: the template puts file names directly after this prefix.
constexpr std::string_view kExplorerAssets = "https://unpkg.com/swagger-ui-dist/";
constexpr std::string_view kReferenceFonts =
    "https://fonts.googleapis.com/css?family=Montserrat:300,400,700|Roboto:300,400,700";
constexpr std::string_view kReferenceScript =
    "https://cdn.jsdelivr.net/npm/redoc/bundles/redoc.standalone.js";

// Replaces every "{{name}}" of the template by its value; the values are already escaped.
std::string Fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  // Start of the template text not yet copied. For "a{{title}}b", open is 1 and close is 8, so the
  // name is the 5 characters from index 3, and pos moves on to 10, the "b".
  size_t pos = 0;
  while (true) {
    size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find("}}", open);
    out.append(tmpl.substr(pos, open - pos));
    std::string_view name = tmpl.substr(open + 2, close - open - 2);
    // A name without a matching value adds nothing, so its placeholder vanishes from the page.
    // Searching continues in the template and not in the output, so braces inside a value are
    // never expanded.
    for (const auto& [key, value] : values) {
      if (key == name) out.append(value);
    }
    pos = close + 2;
  }
  // Copies the text after the last placeholder, or the whole template if it has none.
  out.append(tmpl.substr(pos));
  return out;
}

// Only double opening braces start a placeholder, so the single braces of the CSS and script pass
// through unchanged. Each placeholder must be closed by a double brace.
constexpr std::string_view kExplorerTemplate = R"(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="UTF-8">
    <title>{{title}}</title>
    <link rel="stylesheet" type="text/css" href="{{assets}}swagger-ui.css">
    <link rel="icon" type="image/png" href="{{assets}}favicon-32x32.png" sizes="32x32">
    <link rel="icon" type="image/png" href="{{assets}}favicon-16x16.png" sizes="16x16">
    <style>
      html { box-sizing: border-box; overflow-y: scroll; }
      *, *:before, *:after { box-sizing: inherit; }
      body { margin: 0; background: #fafafa; }
    </style>
  </head>
  <body>
    <div id="swagger-ui"></div>
    <script src="{{assets}}swagger-ui-bundle.js"></script>
    <script src="{{assets}}swagger-ui-standalone-preset.js"></script>
    <script>
      window.onload = function() {
        const ui = SwaggerUIBundle({
          url: '{{spec_url}}',
          dom_id: '#swagger-ui',
          deepLinking: true,
          presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
          plugins: [SwaggerUIBundle.plugins.DownloadUrl],
          layout: "StandaloneLayout"
        });
        window.ui = ui;
      };
    </script>
  </body>
</html>
)";

constexpr std::string_view kReferenceTemplate = R"(<!DOCTYPE html>
<html>
  <head>
    <title>{{title}}</title>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <link href="{{fonts}}" rel="stylesheet">
    <style>
      body { margin: 0; padding: 0; }
    </style>
  </head>
  <body>
    <redoc spec-url='{{spec_url}}'></redoc>
    <script src="{{script}}"></script>
  </body>
</html>
)";

std::string TitleOrDefault(std::string_view title) {
  return EscapeHtml(title.empty() ? "API documentation" : title);
}

}  // namespace

// Works in one pass over the input, so the ampersands it emits are not escaped again: "R&D" grows
// from 3 to 7 characters.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RenderExplorerPage(std::string_view title, std::string_view spec_url) {
  // The escaped strings are temporaries that the list only views. They live until the end of this
  // full expression, which covers the call to Fill; storing the list in a variable first would
  // leave dangling views.
  return Fill(kExplorerTemplate, {{"title", TitleOrDefault(title)},
                                  {"assets", kExplorerAssets},
                                  {"spec_url", EscapeHtml(spec_url)}});
}

std::string RenderReferencePage(std::string_view title, std::string_view spec_url) {
  return Fill(kReferenceTemplate, {{"title", TitleOrDefault(title)},
                                   {"fonts", EscapeHtml(kReferenceFonts)},
                                   {"spec_url", EscapeHtml(spec_url)},
                                   {"script", kReferenceScript}});
}

}  // namespace tandor::openapi
