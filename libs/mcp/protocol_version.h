#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_rpc.h"

namespace fernquill::mcp {

bool version_supported(std::string_view version) noexcept;

// The version an initialize answers with: the client's when this side speaks
// it, otherwise the default version.
std::string version_negotiate(std::string_view requested);

// Whether `version` is "2026-07-28" or a later one (versions are dates and
// compare as text).
bool version_has_input_required(std::string_view version) noexcept;

// The supported versions as a JSON array, newest first.
Json supported_versions_json();

// The "Unsupported protocol version" error for a requested version.
McpError unsupported_version_error(std::string_view requested);

// The per-request _meta rules that apply before any handler runs (initialize
// is exempt): a version named in _meta must be supported; a request on
// "2026-07-28", and every server discovery request, must name both the
// version and the client's capabilities. Throws the protocol's McpError.
void request_meta_check(std::string_view method, const Json& meta);

}  // namespace fernquill::mcp
