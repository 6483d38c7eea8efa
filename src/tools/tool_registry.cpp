#include "tools/tool_registry.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tools/input_schemas.h"
#include "tools/tool_descriptions.h"

namespace fernquill::tools {
namespace {

// Length first, then bytes.
bool in_list(std::span<const std::string_view> names, std::string_view name) noexcept {
  return std::any_of(names.begin(), names.end(), [name](std::string_view candidate) {
    return candidate.size() == name.size() && candidate == name;
  });
}

constexpr std::array<std::string_view, 8> kCommandTools{
    "ssh_execute", "ssh_execute_sudo", "ssh_execute_group", "ssh_session_send",
    "ssh_job",     "ssh_copy",         "ssh_sync",          "ssh_deploy",
};

constexpr std::array<std::string_view, 27> kCenterTools{
    "ssh_list_servers",  "ssh_server_manage",    "ssh_execute",         "ssh_execute_sudo",
    "ssh_execute_group", "ssh_interrupt",        "ssh_history",         "ssh_traffic",
    "ssh_job",           "ssh_read",             "ssh_list_dir",        "ssh_search_file",
    "ssh_edit",          "ssh_write",            "ssh_tail",            "ssh_session_start",
    "ssh_session_send",  "ssh_session_list",     "ssh_session_close",   "ssh_health_check",
    "ssh_service_status", "ssh_process_manager", "ssh_monitor",         "ssh_connection_status",
    "ssh_group_manage",  "ssh_access_manage",    "ssh_credential_manage",
};

struct AnnotatedTool {
  std::string_view name;
  ToolAnnotations hints;  // read-only, destructive, idempotent, open-world
};

constexpr std::array<AnnotatedTool, kToolCount> kAnnotations{{
    {"ssh_list_servers", {true, false, true, false}},
    {"ssh_server_manage", {false, true, false, true}},
    {"ssh_execute", {false, true, false, true}},
    {"ssh_upload", {false, true, true, true}},
    {"ssh_upload_batch", {false, true, true, true}},
    {"ssh_download", {false, true, true, true}},
    {"ssh_sync", {false, true, true, true}},
    {"ssh_traffic", {false, true, false, true}},
    {"ssh_copy", {false, true, true, true}},
    {"ssh_job", {false, true, false, true}},
    {"ssh_route_inspect", {true, false, true, true}},
    {"ssh_route_plan", {false, false, false, true}},
    {"ssh_route_apply", {false, true, false, true}},
    {"ssh_node_manage", {false, true, false, true}},
    {"ssh_cluster_manage", {false, true, false, true}},
    {"ssh_cluster_policy", {false, true, false, true}},
    {"ssh_cluster_inspect", {true, false, true, true}},
    {"ssh_cluster_task", {false, true, false, true}},
    {"ssh_read", {true, false, true, true}},
    {"ssh_list_dir", {true, false, true, true}},
    {"ssh_search_file", {true, false, true, true}},
    {"ssh_edit", {false, true, false, true}},
    {"ssh_write", {false, true, true, true}},
    {"ssh_session_start", {false, false, false, false}},
    {"ssh_session_send", {false, true, false, true}},
    {"ssh_session_list", {true, false, true, false}},
    {"ssh_session_close", {false, true, true, false}},
    {"ssh_health_check", {true, false, true, true}},
    {"ssh_service_status", {true, false, true, true}},
    {"ssh_process_manager", {false, true, false, true}},
    {"ssh_monitor", {true, false, true, true}},
    {"ssh_tail", {true, false, true, true}},
    {"ssh_deploy", {false, true, false, true}},
    {"ssh_execute_sudo", {false, true, false, true}},
    {"ssh_connection_status", {false, true, false, true}},
    {"ssh_tunnel_create", {false, false, false, true}},
    {"ssh_tunnel_list", {true, false, true, false}},
    {"ssh_tunnel_close", {false, true, true, true}},
    {"ssh_execute_group", {false, true, false, true}},
    {"ssh_interrupt", {false, true, false, true}},
    {"ssh_group_manage", {false, true, false, false}},
    {"ssh_history", {true, false, true, false}},
    {"ssh_access_manage", {false, true, false, true}},
    {"ssh_credential_manage", {false, true, false, true}},
}};

}  // namespace

bool is_tool_name(std::string_view name) noexcept { return in_list(tool_names(), name); }

bool is_command_tool(std::string_view name) noexcept { return in_list(kCommandTools, name); }

bool tool_offered_by_center(std::string_view name) noexcept { return in_list(kCenterTools, name); }

std::optional<ToolAnnotations> tool_annotations(std::string_view name) noexcept {
  for (const auto& tool : kAnnotations) {
    if (tool.name.size() == name.size() && tool.name == name) return tool.hints;
  }
  return std::nullopt;
}

nlohmann::json ToolRecord::to_json() const {
  nlohmann::json record{{"name", name}, {"inputSchema", input_schema ? *input_schema : nlohmann::json::object()}};
  if (description) record["description"] = *description;
  if (annotations) {
    record["annotations"] = nlohmann::json{{"readOnlyHint", annotations->read_only},
                                           {"destructiveHint", annotations->destructive},
                                           {"idempotentHint", annotations->idempotent},
                                           {"openWorldHint", annotations->open_world}};
  }
  return record;
}

ToolRouter tool_router_build() {
  ToolRouter router;
  for (std::string_view name : tool_names()) {
    ToolRecord record;
    record.name = std::string(name);
    record.input_schema = std::make_shared<const nlohmann::json>(tool_input_schema(name));
    router.insert_or_assign(record.name, std::move(record));
  }
  return router;
}

std::string tool_list_description(std::string_view name) {
  const auto guidance = tool_guidance(name);
  if (!guidance) return {};
  std::string text;
  text.reserve(guidance->summary.size() + guidance->inputs.size() + guidance->result.size() +
               guidance->example.size() + 32);
  text.append(guidance->summary);
  text.append("\nInputs: ");
  text.append(guidance->inputs);
  text.append("\nResult: ");
  text.append(guidance->result);
  text.append("\nExample: ");
  text.append(guidance->example);
  return text;
}

ToolRouter tool_list_describe() {
  ToolRouter router = tool_router_build();
  for (auto& [name, record] : router) {
    record.description = tool_list_description(name);
    record.annotations = tool_annotations(name);
  }
  return router;
}

}  // namespace fernquill::tools
