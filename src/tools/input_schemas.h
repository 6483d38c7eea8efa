#pragma once

#include <optional>
#include <string_view>

#include "tools/schema_fragments.h"

namespace fernquill::tools {

// The input schema of the named tool: a fresh JSON object with the tool's
// properties, required list and example arguments. Total: a name outside the
// 44 tools gets the empty object schema without examples.
Json tool_input_schema(std::string_view name);

// Group builders. Each answers only for its own tools (exact, case-sensitive
// names) and returns nothing for every other name.

// ssh_route_inspect, ssh_route_plan, ssh_route_apply, ssh_node_manage,
// ssh_cluster_manage, ssh_cluster_policy, ssh_cluster_inspect, ssh_cluster_task.
std::optional<Json> network_tool_schema(std::string_view name);

// ssh_list_servers, ssh_server_manage, ssh_connection_status, ssh_group_manage,
// ssh_history, ssh_access_manage, ssh_credential_manage.
std::optional<Json> catalog_tool_schema(std::string_view name);

// ssh_execute, ssh_execute_sudo, ssh_job, ssh_interrupt, the session and
// tunnel tools, ssh_execute_group.
std::optional<Json> execution_tool_schema(std::string_view name);

// ssh_upload, ssh_upload_batch, ssh_download, ssh_sync, ssh_traffic, ssh_copy,
// ssh_read, ssh_list_dir, ssh_search_file, ssh_edit, ssh_write, ssh_deploy.
std::optional<Json> file_tool_schema(std::string_view name);

// ssh_tail, ssh_monitor, ssh_health_check, ssh_service_status,
// ssh_process_manager: the small system tools whose schemas the dispatcher
// builds itself.
std::optional<Json> system_tool_schema(std::string_view name);

// The schema of ssh_access_manage.
Json access_tool_schema();

// The schema of ssh_traffic.
Json traffic_input_schema();

// The `config` object of ssh_server_manage: one catalog server entry.
Json server_config_schema();

}  // namespace fernquill::tools
