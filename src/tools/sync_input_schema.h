#pragma once

#include <span>
#include <string_view>

#include "tools/schema_fragments.h"

// The input schema of ssh_sync. It belongs with the sync tool's request
// format and moves there once the sync tool exists.
namespace fernquill::tools {

// The whole ssh_sync input schema (closed object with six action branches).
Json sync_input_schema();

// One sync endpoint: source, each target and each participant.
Json sync_endpoint_schema();

// One action branch: {"properties":{"action":{"const":action}},"required":[...],
// "not":{"anyOf":[{"required":[m]} for each member not allowed]}}.
Json sync_action_branch(std::span<const std::string_view> members, std::string_view action,
                        std::span<const std::string_view> required, std::span<const std::string_view> allowed);

}  // namespace fernquill::tools
