#pragma once

#include <span>
#include <string_view>

#include "tools/schema_fragments.h"

// The input schema of ssh_copy. It belongs with the copy tool's request
// format and moves there once the copy tool exists.
namespace fernquill::tools {

// The whole ssh_copy input schema (closed object with per-action branches).
Json copy_input_schema();

// One endpoint (`source` or `target`) of a copy request.
Json copy_endpoint_schema();

// {"required":[name]} for each name of `members` not in `allowed`, in member
// order. The sync schema builds its action branches with it too.
Json disallowed_member_clauses(std::span<const std::string_view> members, std::span<const std::string_view> allowed);

// One action branch: {"required":[...],"properties":{"action":{"const":action}},
// "not":{"anyOf":[clauses]}}.
Json copy_action_branch(std::span<const std::string_view> members, std::string_view action,
                        std::span<const std::string_view> required, std::span<const std::string_view> allowed);

}  // namespace fernquill::tools
