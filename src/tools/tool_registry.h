#pragma once

// The set of tools the server offers: the tool name table, the command
// tools, the tools a center offers, and the router that maps every name to
// its tool record for the tool list.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fernquill::tools {

// Whether `name` is exactly (byte for byte) one of the 44 tools.
bool is_tool_name(std::string_view name) noexcept;

// The eight interruptible tools whose bodies the call path starts itself:
// ssh_execute, ssh_execute_sudo, ssh_execute_group, ssh_session_send,
// ssh_job, ssh_copy, ssh_sync, ssh_deploy.
bool is_command_tool(std::string_view name) noexcept;

// The 27 tools the center's own endpoint offers; no for every other text.
bool tool_offered_by_center(std::string_view name) noexcept;

// The MCP tool annotations; the title is always absent.
struct ToolAnnotations {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
};

// The behaviour hints of one of the 44 tools; nothing for another name.
std::optional<ToolAnnotations> tool_annotations(std::string_view name) noexcept;

// One tool as the tool list shows it.
struct ToolRecord {
  std::string name;
  std::shared_ptr<const nlohmann::json> input_schema;
  std::optional<std::string> description;
  std::optional<ToolAnnotations> annotations;

  // {"name", "inputSchema"[, "description"][, "annotations"]}
  nlohmann::json to_json() const;
};

// Tool name to tool record; ordered by name as byte strings.
using ToolRouter = std::map<std::string, ToolRecord, std::less<>>;

// A new router holding the 44 tools with their input schemas and nothing else.
ToolRouter tool_router_build();

// The router with every record described: the four guidance texts joined as
// "{summary}\nInputs: {inputs}\nResult: {result}\nExample: {example}", and
// the annotations.
ToolRouter tool_list_describe();

// The description text of a tool as tool_list_describe sets it.
std::string tool_list_description(std::string_view name);

}  // namespace fernquill::tools
