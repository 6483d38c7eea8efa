#include "tools/cluster_schemas.h"

#include <string>

#include "tools/node_schemas.h"
#include "tools/route_schemas.h"

namespace fernquill::tools {
namespace {

Json cluster_id_schema() { return Json{{"type", "string"}, {"pattern", "^[a-z0-9_-]{1,24}$"}}; }

Json cluster_device_id_schema() {
  return Json{{"type", "string"},
              {"format", "uuid"},
              {"description", "Stable device ID from ssh_node_manage/ssh_route_inspect. A server display name is not "
                              "a device ID."}};
}

Json described(Json schema, std::string_view description) {
  schema["description"] = std::string(description);
  return schema;
}

Json closed_object(Json required, Json properties) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", std::move(required)},
              {"properties", std::move(properties)}};
}

// The node probe list as a cluster member carries it: no owner (assigned
// automatically) and probe IDs of at most 32 bytes.
Json member_probes_schema() {
  Json probes = probe_list_schema();
  probes["description"] =
      "Probes run continuously on this member's native node, even without MCP calls. IDs must be unique within the "
      "member and <=32 bytes. owner is assigned automatically; omit it. Disable the cluster to retire only its "
      "probes.";
  probes["items"]["properties"].erase("owner");
  probes["items"]["properties"]["id"]["maxLength"] = 32u;
  return probes;
}

Json candidate_route_schema() {
  return closed_object(
      Json::array({"server", "via", "sourceDevice"}),
      Json{{"server", described(Json{{"type", "string"}}, "One exact target from ssh_list_servers; identical for all "
                                                          "candidates.")},
           {"via", described(Json{{"type", "array"}, {"maxItems", 8u}, {"items", Json{{"type", "string"}}}},
                             "Entire ordered SSH hop path. [] means direct SSH; all mandatoryVia hops must remain in "
                             "order.")},
           {"description", Json{{"type", "string"}, {"default", ""}}},
           {"sourceDevice", cluster_device_id_schema()},
           {"sourceInstance", described(Json{{"type", "null"}}, "Policies run from the primary companion device; omit "
                                                                "or use null when copying an inspected route.")},
           {"ingress", route_ingress_schema()},
           {"resources", described(Json{{"type", "array"}, {"maxItems", 32u}, {"items", Json{{"type", "string"}}}},
                                   "Already registered, enabled, owned resource IDs. Automatic repair can only start "
                                   "these existing resources, with its per-hour budget.")},
           {"enabled", Json{{"type", "boolean"}, {"const", true}, {"default", true}}}});
}

Json candidate_schema() {
  return closed_object(
      Json::array({"id", "route"}),
      Json{{"id", cluster_id_schema()},
           {"route", candidate_route_schema()},
           {"gatewayDevice", described(Json{{"type", Json::array({"string", "null"})}},
                                       "Optional gateway device declared in sourceCluster or targetCluster. Requires "
                                       "fresh native load telemetry below maxGatewayLoadPercent before this candidate "
                                       "is selected.")}});
}

}  // namespace

Json bounded_integer_schema(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t default_value,
                            std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", minimum},
              {"maximum", maximum},
              {"default", default_value},
              {"description", std::string(description)}};
}

Json config_revision_schema() {
  return Json{{"type", "integer"},
              {"minimum", 0u},
              {"description", "Current configuration revision from ssh_cluster_inspect; 0 creates a new ID. State "
                              "observations do not increment this revision."}};
}

Json cluster_spec_schema() {
  Json member = closed_object(Json::array({"device"}),
                              Json{{"device", cluster_device_id_schema()}, {"probes", member_probes_schema()}});
  return closed_object(
      Json::array({"id", "members", "executors"}),
      Json{{"id", cluster_id_schema()},
           {"parent", described(Json{{"type", Json::array({"string", "null"})}},
                                "Existing parent cluster ID. At most 8 levels; cycles are rejected. Parent views "
                                "include descendants.")},
           {"members", described(Json{{"type", "array"}, {"maxItems", 64u}, {"items", std::move(member)}},
                                 "Direct members; each device belongs to one direct cluster only. Remove members only "
                                 "after disabling the old cluster and waiting for appliedRevision to match revision.")},
           {"executors", described(Json{{"type", "array"},
                                        {"minItems", 1u},
                                        {"maxItems", 8u},
                                        {"uniqueItems", true},
                                        {"items", cluster_device_id_schema()}},
                                   "Primary device IDs of companion daemons allowed to collect/manage these members. "
                                   "Their SSH management paths must be reachable. A native node alone cannot act as an "
                                   "executor; it never receives center credentials.")},
           {"gateways", described(Json{{"type", "array"},
                                       {"maxItems", 64u},
                                       {"uniqueItems", true},
                                       {"items", cluster_device_id_schema()}},
                                  "Members (including descendants) allowed as policy gateway choices. Does not itself "
                                  "grant forwarding privileges.")},
           {"enabled", described(Json{{"type", "boolean"}, {"default", true}},
                                 "False retires this cluster's probes after existing jobs finish. Disable referencing "
                                 "policies first. Other node configuration and services remain owned independently.")},
           {"intervalMs", bounded_integer_schema(10000, 300000, 10000,
                                                 "Member collection interval in milliseconds; 10000 = 10 seconds. "
                                                 "Native probe intervals are configured per probe. Slow jobs skip "
                                                 "overlapping runs.")},
           {"staleAfterMs", bounded_integer_schema(30000, 3600000, 60000,
                                                   "Observations older than this are stale, excluded from gateway "
                                                   "selection. Must be >=3 * intervalMs. Milliseconds; 60000 = 1 "
                                                   "minute.")}});
}

Json cluster_policy_spec_schema() {
  return closed_object(
      Json::array({"id", "sourceDevice", "sourceCluster", "targetCluster", "candidates"}),
      Json{{"id", cluster_id_schema()},
           {"sourceDevice", cluster_device_id_schema()},
           {"sourceCluster", cluster_id_schema()},
           {"targetCluster", cluster_id_schema()},
           {"candidates", described(Json{{"type", "array"},
                                         {"minItems", 2u},
                                         {"maxItems", 8u},
                                         {"items", candidate_schema()}},
                                    "Preauthorized alternatives from the primary source companion. Apply an explicit "
                                    "device-scoped route matching one complete candidate before enabling this policy. "
                                    "Automatic switch changes the route only; it cannot invent grants, skip hops or "
                                    "replay active commands.")},
           {"mandatoryVia", described(Json{{"type", "array"},
                                           {"maxItems", 8u},
                                           {"uniqueItems", true},
                                           {"items", Json{{"type", "string"}}}},
                                      "Required ordered SSH hop names present in every candidate. No implicit direct "
                                      "fallback.")},
           {"enabled", Json{{"type", "boolean"}, {"default", true}}},
           {"autoSwitch", boolean_schema(false, "Authorizes automatic route replacement after fresh source-side SSH "
                                                "authentication, confirmations and cooldown. False still measures "
                                                "candidates and shows proposals.")},
           {"autoRepair", boolean_schema(false, "Authorizes bounded repair of the current route's existing resources "
                                                "if all candidates fail. Node permission/configuration changes "
                                                "require a separate reviewed route plan.")},
           {"intervalMs", bounded_integer_schema(30000, 3600000, 30000,
                                                 "Period between source-side route measurements in milliseconds. "
                                                 "30000 = 30 seconds; no overlapping runs.")},
           {"timeoutMs", bounded_integer_schema(1000, 30000, 5000,
                                                "Per-candidate fresh SSH authentication deadline, milliseconds; 5000 = "
                                                "5 seconds. RTT reports use microseconds and include authentication, "
                                                "not just packet transit.")},
           {"confirmations", bounded_integer_schema(2, 10, 3,
                                                    "Distinct completed measurement rounds required before switching. "
                                                    "Re-reading a sample never increases confirmations.")},
           {"cooldownMs", bounded_integer_schema(30000, 86400000, 60000,
                                                 "Minimum milliseconds between switch/repair attempts; 60000 = 1 "
                                                 "minute.")},
           {"minImprovementPercent", bounded_integer_schema(1, 90, 20,
                                                            "Required median latency reduction while the current "
                                                            "route works. An authenticated alternative may replace a "
                                                            "failed current route after the same confirmation rule.")},
           {"failureThreshold", bounded_integer_schema(1, 10, 2,
                                                       "Consecutive fresh failures needed to treat the current route "
                                                       "as unavailable.")},
           {"maxRepairsPerHour", bounded_integer_schema(1, 10, 3,
                                                        "Maximum scheduled repair attempts in a sliding hour, "
                                                        "including failed attempts.")},
           {"maxGatewayLoadPercent", bounded_integer_schema(1, 100, 90,
                                                            "Exclude a candidate when its declared gateway's "
                                                            "connection or stream slot usage reaches this percentage. "
                                                            "This measures native capacity, not CPU usage.")}});
}

}  // namespace fernquill::tools
