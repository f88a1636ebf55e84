#pragma once

#include <string>
#include <string_view>

namespace tandor::openapi {

// The interactive explorer page for the document at spec_url.
std::string RenderExplorerPage(std::string_view title, std::string_view spec_url);
// The reference page for the document at spec_url.
std::string RenderReferencePage(std::string_view title, std::string_view spec_url);

// "<", ">", "&", '"' and "'" as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace tandor::openapi
