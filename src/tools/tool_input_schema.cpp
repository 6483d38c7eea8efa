#include <array>
#include <string>

#include "tools/input_schemas.h"
#include "tools/schema_enums.h"
#include "tools/tool_descriptions.h"

namespace fernquill::tools {
namespace {

// Descriptions that the dispatcher gives to properties their builders emit
// without one.
struct DescriptionFill {
  std::string_view tool;
  std::string_view property;
  std::string_view description;
};

constexpr std::string_view kClusterActionDescription =
    "save requires spec; expectedRevision=0 creates a new ID, otherwise use the inspected current revision. delete "
    "requires id after disabling/retiring dependencies.";

constexpr std::array<DescriptionFill, 13> kDescriptionFills{{
    {"ssh_node_manage", "protocol",
     "pair only: auto negotiates supported QUIC/TCP connectivity; quic or tcp restricts the pair. Check loaded "
     "links for the actual transport and NAT reachability."},
    {"ssh_node_manage", "startup",
     "Startup policy. @local action=startup accepts login|boot|off|status and no instance. Remote install uses "
     "auto/login/boot as supported by the OS account; boot needs appropriate permission. A saved startup policy is "
     "not a reboot test."},
    {"ssh_node_manage", "action",
     "inspect/discover reads identity/state. install uses nodeMode=auto|managed|legacy. Managed installation "
     "initializes, registers, starts, binds and confirms a zero-permission activation; legacy installation retains "
     "its stopped behavior. configure needs update.expectedRevision; maintain performs one managed relay exchange. "
     "pair needs peer; revoke needs an inspected peer grant name. start/stop/upgrade/uninstall affect the owned "
     "node. @local startup and upgrade control the companion."},
    {"ssh_route_plan", "operation",
     "Desired plan operation. Creates a saved plan only; inspect and apply its returned planId/revision separately. "
     "remove omits via; rollback needs rollbackPlanId."},
    {"ssh_route_plan", "description",
     "Optional route note; does not define the route or replace structured resource fields."},
    {"ssh_sync", "source",
     "Distribution source endpoint; required with targets and mutually exclusive with syncSet. root is an absolute "
     "directory on this named server or @local."},
    {"ssh_sync", "targets",
     "Distribution destinations, 1–7 distinct endpoint objects. Each root belongs to its named server; no implicit "
     "controller relay."},
    {"ssh_sync", "options",
     "Run options only. Begin with dryRun=true; timeout is nested here in milliseconds. Deletions and controller "
     "relay require explicit flags."},
    {"ssh_cluster_manage", "action", kClusterActionDescription},
    {"ssh_cluster_policy", "action", kClusterActionDescription},
    {"ssh_cluster_manage", "spec",
     "Complete cluster configuration for save; use inspected device UUIDs and explicitly assigned companion "
     "executors. Saving replaces this configuration, not just one member."},
    {"ssh_cluster_policy", "spec",
     "Complete route policy for save. Register clusters and apply a matching source-device route first. "
     "autoSwitch/autoRepair authorize ongoing changes only when explicitly enabled."},
    {"ssh_cluster_inspect", "section",
     "Snapshot section: clusters (default), policies, jobs, events or history. Does not trigger measurements."},
}};

std::optional<std::string_view> fill_description(std::string_view tool, std::string_view property) {
  for (const DescriptionFill& fill : kDescriptionFills) {
    if (fill.tool == tool && fill.property == property) return fill.description;
  }
  return std::nullopt;
}

void attach_example(std::string_view name, Json& schema) {
  const auto guidance = tool_guidance(name);
  if (!guidance) return;
  Json example = Json::parse(guidance->example, nullptr, /*allow_exceptions=*/false);
  if (example.is_discarded()) return;
  schema["examples"] = Json::array({std::move(example)});
}

void fill_descriptions(std::string_view name, Json& schema) {
  const auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return;
  for (auto& [property, value] : properties->items()) {
    if (!value.is_object() || value.contains("description")) continue;
    if (const auto text = fill_description(name, property)) value["description"] = std::string(*text);
  }
}

}  // namespace

Json tool_input_schema(std::string_view name) {
  std::optional<Json> built = network_tool_schema(name);
  if (!built) built = catalog_tool_schema(name);
  if (!built) built = execution_tool_schema(name);
  if (!built) built = file_tool_schema(name);
  if (!built) built = system_tool_schema(name);
  Json schema = built ? std::move(*built) : object_schema({}, {});
  attach_example(name, schema);
  fill_descriptions(name, schema);
  return schema;
}

std::optional<Json> system_tool_schema(std::string_view name) {
  if (name == "ssh_tail") {
    return object_schema(
        {
            {"server", server_property()},
            {"file", remote_path_property()},
            {"lines", Json{{"type", "integer"},
                           {"minimum", 1u},
                           {"maximum", 10000u},
                           {"default", 10u},
                           {"description", "Number of trailing lines read before applying the pattern."}}},
            {"follow", boolean_schema(false, "Follow appended lines within durationMs/maxBytes. Requires the 7.0 "
                                             "file helper.")},
            {"grep", string_schema("Regular expression in the syntax of the file search's regular-expression "
                                   "facility (no look-around, no back-references), applied to each selected line "
                                   "separately. Omit to select all lines.")},
            {"durationMs", Json{{"type", "integer"},
                                {"minimum", 0u},
                                {"maximum", 300000u},
                                {"default", 30000u},
                                {"description", "Maximum follow duration in milliseconds."}}},
            {"maxBytes", Json{{"type", "integer"},
                              {"minimum", 0u},
                              {"maximum", 8388608u},
                              {"default", 8388608u},
                              {"description", "Maximum bytes sent by follow after filtering."}}},
            {"until", string_schema("Optional regular expression in the same syntax; follow ends after a line "
                                    "that matches it.")},
        },
        {"server", "file"});
  }
  if (name == "ssh_monitor" || name == "ssh_health_check") {
    return object_schema(
        {
            {"server", server_property()},
            {"mountPoint", string_schema("Remote filesystem path to inspect, default /. One snapshot; no background "
                                         "monitor is installed.")},
        },
        {"server"});
  }
  if (name == "ssh_service_status") {
    return object_schema(
        {
            {"server", server_property()},
            {"service", string_schema("One remote OS service name; required unless services is a nonempty list. "
                                      "Letters, digits and @ _ . : - only, not starting with -.")},
            {"services", string_list_schema("Remote OS service names under the same naming rule. A nonempty list "
                                            "takes precedence over service.")},
        },
        {"server"});
  }
  if (name == "ssh_process_manager") {
    return object_schema(
        {
            {"server", server_property()},
            {"action", enum_schema(enums::kProcessActions, "Default list. info/kill need pid; kill sends a signal "
                                                           "and changes the remote process state.")},
            {"limit", limit_schema(200, "Maximum rows selected by ps/head before applying filter.")},
            {"pid", Json{{"type", "integer"},
                         {"minimum", 1u},
                         {"description", "Exact remote PID from a fresh process inspection; required by info/kill. "
                                         "Verify command/owner before signalling."}}},
            {"signal", enum_schema(enums::kProcessSignals, "kill only; default TERM. KILL prevents graceful process "
                                                           "cleanup.")},
            {"filter", string_schema("Literal text applied after selecting the top limit rows; not a complete search "
                                     "across all processes.")},
            {"sortBy", enum_schema(enums::kProcessOrderings, "list ordering, default cpu.")},
        },
        {"server"});
  }
  return std::nullopt;
}

}  // namespace fernquill::tools
