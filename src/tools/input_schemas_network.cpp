#include <string>

#include "tools/cluster_schemas.h"
#include "tools/input_schemas.h"
#include "tools/node_schemas.h"
#include "tools/route_schemas.h"
#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

Json string_array_schema(std::uint64_t max_items, std::string_view description) {
  return Json{{"type", "array"},
              {"maxItems", max_items},
              {"items", Json{{"type", "string"}}},
              {"description", std::string(description)}};
}

Json uuid_string(std::string_view description) {
  return Json{{"type", "string"}, {"format", "uuid"}, {"description", std::string(description)}};
}

Json route_inspect_schema() {
  return object_schema(
      {
          {"server", string_schema("Optional target name from ssh_list_servers. Omit to inspect all registered "
                                   "targets.")},
          {"probe", Json{{"type", "boolean"},
                         {"default", false},
                         {"description", "Perform fresh SSH authentication and read-only native/service/listener "
                                         "probes for selected resources. Resource observations are timestamped and "
                                         "saved without changing desired topology; recorded reports each save."}}},
          {"resourceIds", string_array_schema(64, "Optional resource IDs from previous inspect. With probe=true, "
                                                  "refresh only these resources. Otherwise server selects its route "
                                                  "resources; omitted server selects the graph, capped at 64 "
                                                  "probes.")},
          {"planId", string_schema("Read the durable receipt of an apply operation, including partial failure or "
                                   "rollback. Omit server/probe when supplied.")},
      },
      {});
}

Json route_plan_schema() {
  return object_schema(
      {
          {"operation", bare_enum_schema(enums::kRoutePlanOperations)},
          {"server", string_schema("Target SSH profile from ssh_list_servers.")},
          {"via", string_array_schema(8, "Entire ordered path from this device to target. [] means direct; omitted "
                                         "only for remove.")},
          {"description", Json{{"type", "string"}}},
          {"sourceDevice", uuid_string("Stable ID of the initiating companion from ssh_node_manage @local. Required "
                                       "for native/P2P ingress. Omit only for an unscoped SSH override.")},
          {"sourceInstance", string_schema("Named local instance, if used when installing sourceDevice.")},
          {"ingress", route_ingress_schema()},
          {"resourceIds", string_array_schema(32, "Existing or planned resource IDs this route depends on. Required "
                                                  "when adopt supplies a nonempty resources array. Shared dependencies "
                                                  "prevent implicit removal.")},
          {"resources", route_resources_schema()},
          {"removeResources", string_array_schema(32, "Owned resource IDs to retire. Refused while another route or "
                                                      "resource still needs them.")},
          {"rollbackPlanId", string_schema("rollback only: exact prior applied plan ID whose previous route will be "
                                           "restored.")},
      },
      {"operation", "server"});
}

Json route_apply_schema() {
  return object_schema(
      {
          {"planId", string_schema("Exact planId returned by ssh_route_plan; never invent it.")},
          {"expectedRevision", Json{{"type", "integer"},
                                    {"minimum", 0u},
                                    {"description", "Exact expectedRevision returned with that plan."}}},
      },
      {"planId", "expectedRevision"});
}

Json node_forward_schema() {
  return Json{
      {"type", "object"},
      {"properties",
       Json{{"id", string_schema("Unique forward ID on the initiating node.")},
            {"listen", string_schema("Numeric bind IP:port with a nonzero port on the source node. Non-loopback makes "
                                     "this listener reachable by other computers.")},
            {"target", string_schema("Exact numeric destination IP:port as reached by the peer node, e.g. "
                                     "127.0.0.1:22 refers to that peer.")}}},
      {"required", Json::array({"id", "listen", "target"})},
      {"additionalProperties", false},
  };
}

Json expected_installation_schema() {
  return Json{
      {"type", "object"},
      {"description", "Remote Legacy uninstall only. Reuse this object from the original uninstall's retry receipt to "
                      "continue cleanup of that exact installation after unregistration."},
      {"additionalProperties", false},
      {"required", Json::array({"directoryDeviceId", "nodeId", "fingerprint", "pointerSha256"})},
      {"properties", Json{{"directoryDeviceId", Json{{"type", "string"}, {"format", "uuid"}}},
                          {"nodeId", Json{{"type", "string"}, {"format", "uuid"}}},
                          {"fingerprint", Json{{"type", "string"}}},
                          {"pointerSha256", Json{{"type", "string"}, {"pattern", "^[0-9a-fA-F]{64}$"}}}}},
  };
}

Json node_manage_schema() {
  return object_schema(
      {
          {"instance", nullable_slug_schema("Node instance on server. Omit or pass null for its default node. For "
                                            "pair, select the other endpoints separately with peerInstance and "
                                            "coordinatorInstance.")},
          {"peer", string_schema("pair: other installed node server from ssh_list_servers. revoke: exact peer grant "
                                 "name from inspect.node.peers[].name, not a server name.")},
          {"peerInstance", nullable_slug_schema("Pair only. Instance on peer. Required whenever the instance field is "
                                                "present. Pass null for the peer's default node.")},
          {"scope", Json{{"type", "string"},
                         {"enum", string_array(enums::kNodeRevokeScopes)},
                         {"default", "identity"},
                         {"description",
                          "revoke only; omitted means identity. identity removes the peer together with its outbound "
                          "links, reverse connections, forwards and probes, and disconnects existing connections in "
                          "both directions. inbound clears the peer's connect, listen, files and introduce grants and "
                          "immediately drops its established inbound connections and in-flight streams, while keeping "
                          "its authenticated identity and the authorized outbound links usable. The result reports the "
                          "saved configuration and the loaded runtime as separate fields; the peer is revoked only "
                          "when the loaded-runtime field is true."}}},
          {"coordinator", string_schema("pair only: optional third installed node with coordinate=true and advertised "
                                        "reachable addresses.")},
          {"coordinatorInstance", nullable_slug_schema("Pair only, with coordinator. Required whenever both "
                                                       "coordinator and instance are present. Pass null for the "
                                                       "coordinator's default node.")},
          {"protocol", bare_enum_schema(enums::kNodeProtocols)},
          {"forwards", Json{{"type", "array"},
                            {"maxItems", 32u},
                            {"description", "pair only. Source listeners and exact TCP destinations on peer. Explicit "
                                            "non-loopback listen exposes this forward to the network."},
                            {"items", node_forward_schema()}}},
          {"stun", node_stun_schema()},
          {"nodeMode", Json{{"type", "string"},
                            {"enum", string_array(enums::kNodeModes)},
                            {"default", "auto"},
                            {"description",
                             "install only. auto selects managed for an enrolled device's remote Windows node and then "
                             "requires an effective administrator token and SCM install access before any change; "
                             "other supported targets keep the legacy behavior. No mode converts an existing "
                             "identity. Select legacy explicitly where it fits."}}},
          {"operationId", uuid_string("Optional UUID. Managed configure keeps one Grant operation ID, that of the "
                                      "first attempt, across retries and requires update.expectedRevision. install, "
                                      "upgrade, uninstall, pair and revoke use it only to correlate the result, and "
                                      "recovery reads the product and center facts of the first attempt. pair and "
                                      "revoke issue an independent new inner Grant and report the pending operations "
                                      "they replaced.")},
          {"expectedInstallation", expected_installation_schema()},
          {"queueIfStopped", Json{{"type", "boolean"},
                                  {"default", false},
                                  {"description", "Managed configure only. Explicit true allows one unopened Grant to "
                                                  "wait on a stopped node. queued is pending, configurationSaved=false "
                                                  "and runtimeLoaded=false; this never starts the service."}}},
          {"action", bare_enum_schema(enums::kNodeActions)},
          {"server", string_schema("SSH management profile from ssh_list_servers, or @local for the embedded device "
                                   "in this shared companion. @local uses this companion profile: action startup with "
                                   "startup login, boot, off or status manages its owned supervisor, and instance is "
                                   "then omitted; install initializes the identity; start and stop control only the "
                                   "embedded node.")},
          {"bind", Json{{"type", "string"},
                        {"default", "127.0.0.1:0"},
                        {"description", "install only: numeric listener address:port. Port 0 allocates and saves a "
                                        "port. Explicit 0.0.0.0 exposes the authenticated node to the network."}}},
          {"startup", bare_enum_schema(enums::kStartupPolicies)},
          {"update", node_update_schema()},
      },
      {"action", "server"});
}

Json cluster_config_schema(Json spec) {
  return object_schema(
      {
          {"action", bare_enum_schema(enums::kClusterConfigActions)},
          {"expectedRevision", config_revision_schema()},
          {"id", string_schema("delete only: ID from ssh_cluster_inspect. Disable first and wait for active jobs and "
                               "probe retirement.")},
          {"spec", std::move(spec)},
      },
      {"action", "expectedRevision"});
}

Json cluster_inspect_schema() {
  return object_schema(
      {
          {"section", Json{{"type", "string"},
                           {"enum", string_array(enums::kClusterSections)},
                           {"default", "clusters"}}},
          {"id", string_schema("Optional filter: cluster/policy ID; jobs also accepts a job ID, history also accepts "
                               "a member device ID.")},
          {"limit", bounded_integer_schema(1, 256, 30, "Maximum recent jobs/events/history records, newest first. "
                                                       "Bounded history is retained at the authority.")},
      },
      {});
}

Json cluster_task_schema() {
  return object_schema(
      {
          {"action", enum_schema(enums::kClusterTaskActions,
                                 "enqueue schedules one bounded observation/route-probe job. cancel affects pending "
                                 "jobs only. resolve reads the saved route receipt for an unknown write; it never "
                                 "reapplies the plan.")},
          {"kind", enum_schema(enums::kClusterTaskKinds, "enqueue only: collect/reconcile a cluster or measure a "
                                                         "policy's candidates.")},
          {"id", string_schema("enqueue only: cluster ID for observe or policy ID for probe_routes.")},
          {"expectedRevision", config_revision_schema()},
          {"jobId", uuid_string("cancel/resolve only: saved job ID from ssh_cluster_inspect section=jobs.")},
      },
      {"action"});
}

}  // namespace

std::optional<Json> network_tool_schema(std::string_view name) {
  if (name == "ssh_route_inspect") return route_inspect_schema();
  if (name == "ssh_route_plan") return route_plan_schema();
  if (name == "ssh_route_apply") return route_apply_schema();
  if (name == "ssh_node_manage") return node_manage_schema();
  if (name == "ssh_cluster_manage") return cluster_config_schema(cluster_spec_schema());
  if (name == "ssh_cluster_policy") return cluster_config_schema(cluster_policy_spec_schema());
  if (name == "ssh_cluster_inspect") return cluster_inspect_schema();
  if (name == "ssh_cluster_task") return cluster_task_schema();
  return std::nullopt;
}

}  // namespace fernquill::tools
