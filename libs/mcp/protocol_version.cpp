#include "mcp/protocol_version.h"

#include <algorithm>
#include <vector>

#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

bool version_supported(std::string_view version) noexcept {
  return std::find(texts::supported_versions.begin(), texts::supported_versions.end(), version) !=
         texts::supported_versions.end();
}

std::string version_negotiate(std::string_view requested) {
  return std::string(version_supported(requested) ? requested : texts::default_version);
}

bool version_has_input_required(std::string_view version) noexcept {
  return version.size() == texts::input_required_version.size() && version >= texts::input_required_version;
}

Json supported_versions_json() {
  Json versions = Json::array();
  for (const auto version : texts::supported_versions) versions.push_back(version);
  return versions;
}

McpError unsupported_version_error(std::string_view requested) {
  Json data{{"requested", requested}, {"supported", supported_versions_json()}};
  return McpError(texts::code_invalid_params, std::string(texts::unsupported_protocol_version), std::move(data));
}

void request_meta_check(std::string_view method, const Json& meta) {
  const Json* version = nullptr;
  const Json* capabilities = nullptr;
  if (meta.is_object()) {
    if (const auto it = meta.find(texts::meta_protocol_version); it != meta.end()) version = &*it;
    if (const auto it = meta.find(texts::meta_client_capabilities); it != meta.end()) capabilities = &*it;
  }
  if (version != nullptr && version->is_string() && !version_supported(version->get_ref<const std::string&>())) {
    throw unsupported_version_error(version->get_ref<const std::string&>());
  }
  const bool names_new_version = version != nullptr && version->is_string() &&
                                 version->get_ref<const std::string&>() == texts::input_required_version;
  if (!names_new_version && method != texts::method_discover) return;
  std::vector<std::string_view> missing;
  if (version == nullptr || !version->is_string()) missing.push_back(texts::meta_protocol_version);
  if (capabilities == nullptr || !capabilities->is_object()) missing.push_back(texts::meta_client_capabilities);
  if (missing.empty()) return;
  std::string message(texts::meta_fields_missing);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) message += ", ";
    message += missing[i];
  }
  throw McpError(texts::code_invalid_params, std::move(message));
}

}  // namespace fernquill::mcp
