#include "tools/route_schemas.h"

#include <array>
#include <string>

#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

using namespace std::string_view_literals;

Json typed(std::string_view type, std::string_view description) {
  return Json{{"type", std::string(type)}, {"description", std::string(description)}};
}

Json constant(std::string_view value) { return Json{{"const", std::string(value)}}; }

Json closed_object(Json required, Json properties) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", std::move(required)},
              {"properties", std::move(properties)}};
}

Json device_id_schema() {
  return Json{{"type", "string"},
              {"format", "uuid"},
              {"description", "Registered node device ID, from ssh_node_manage or ssh_route_inspect."}};
}

Json address_schema() {
  return typed("string", "Numeric IP:port interpreted on the named device; IPv6 must use [address]:port.");
}

Json endpoint_schema() {
  return closed_object(Json::array({"device", "address"}),
                       Json{{"device", device_id_schema()}, {"address", address_schema()}});
}

Json node_spec() {
  return closed_object(Json::array({"kind", "device"}), Json{{"kind", constant("node")}, {"device", device_id_schema()}});
}

Json reverse_spec() {
  return closed_object(Json::array({"kind", "client", "gateway", "gateway_address", "listen", "target", "link_id"}),
                       Json{{"kind", constant("reverse")},
                            {"client", device_id_schema()},
                            {"gateway", device_id_schema()},
                            {"gateway_address", address_schema()},
                            {"listen", address_schema()},
                            {"target", address_schema()},
                            {"link_id", typed("string", "Owned native reverse link ID on client.")}});
}

Json forward_spec() {
  return closed_object(Json::array({"kind", "source", "peer", "listen", "target", "link_id"}),
                       Json{{"kind", constant("forward")},
                            {"source", device_id_schema()},
                            {"peer", device_id_schema()},
                            {"listen", address_schema()},
                            {"target", address_schema()},
                            {"link_id", typed("string", "Owned P2P forward ID on source.")}});
}

Json external_spec() {
  constexpr std::array kBackends{"systemd"sv, "windows-service"sv, "windows-task"sv, "process"sv};
  return closed_object(
      Json::array({"kind", "manager", "service", "backend", "executable", "listener", "target"}),
      Json{{"kind", constant("external")},
           {"manager", typed("string", "Catalog SSH profile controlling this service; may differ from the target SSH "
                                       "server.")},
           {"service", typed("string", "Exact supervisor name; for backend=process, a descriptive observation label. "
                                       "Process observations require persistent=false and are read-only: no start, "
                                       "stop or repair; removal forgets only the record.")},
           {"backend", Json{{"enum", string_array(kBackends)}}},
           {"executable", typed("string", "Executable recorded in the service or its configuration script.")},
           {"listener", endpoint_schema()},
           {"target", endpoint_schema()},
           {"mappings", Json{{"type", "array"},
                             {"maxItems", 64u},
                             {"items", endpoint_schema()},
                             {"description", "Additional listeners owned by this same service. Their presence "
                                             "protects the shared service from stop/removal."}}},
           {"configuration_files",
            Json{{"type", "array"},
                 {"maxItems", 8u},
                 {"items", Json{{"type", "string"}}},
                 {"description", "Absolute service script/config paths whose hashes and declared mapping must be "
                                 "verified, e.g. a scheduled task's PowerShell script. Content is never returned."}}}});
}

}  // namespace

Json route_ingress_schema() {
  Json p2p = closed_object(
      Json::array({"kind", "device", "target"}),
      Json{{"kind", constant("p2p")},
           {"device", Json{{"type", "string"}, {"format", "uuid"}, {"description", "Registered receiving node ID."}}},
           {"target", typed("string", "Authorized SSH service endpoint on the receiving device, e.g. 127.0.0.1:22.")},
           {"protocol", Json{{"enum", string_array(enums::kNodeProtocols)}, {"default", "auto"}}},
           {"coordinator", Json{{"type", Json::array({"string", "null"})},
                                {"description", "Optional registered introduction node ID. Never carries application "
                                                "bytes unless independently selected as a gateway."}}},
           {"fallback", boolean_schema(false, "Explicitly allow the configured SSH route if P2P cannot connect; actual "
                                              "fallback is reported.")},
           {"timeout_ms", Json{{"type", "integer"},
                               {"minimum", 100u},
                               {"maximum", 120000u},
                               {"default", 8000u},
                               {"description", "P2P connect timeout in milliseconds; 10000 = 10 seconds."}}}});
  Json native = closed_object(
      Json::array({"kind", "device", "gateway", "target"}),
      Json{{"kind", constant("native")},
           {"device", Json{{"type", "string"}, {"format", "uuid"}}},
           {"gateway", typed("string", "Native gateway numeric SSH listener reachable from this companion.")},
           {"target", typed("string", "Numeric endpoint reached by the gateway; may be its loopback reverse listener.")}});
  return Json{{"description", "Transport to the first SSH hop (or final server when via=[]). It preserves SSH login, "
                              "target host-key and command permissions. null removes an ingress. target is a numeric "
                              "socket address as seen on device. Existing explicit SSH hops are still honored."},
              {"oneOf", Json::array({Json{{"type", "null"}}, std::move(p2p), std::move(native)})}};
}

Json route_resources_schema() {
  Json item = closed_object(
      Json::array({"id", "owner", "spec", "persistent", "enabled", "revision"}),
      Json{{"id", typed("string", "Stable resource ID, unique in this authority.")},
           {"owner", device_id_schema()},
           {"persistent", typed("boolean", "Whether the node supervisor must survive client exit; startup scope is "
                                           "visible in the node installation.")},
           {"enabled", Json{{"type", "boolean"}}},
           {"revision", Json{{"type", "integer"},
                             {"minimum", 0u},
                             {"description", "Resource generation; increment when replacing a native reverse link."}}},
           {"dependencies", Json{{"type", "array"}, {"items", Json{{"type", "string"}}}}},
           {"evidence", Json{{"type", "null"}}},
           {"spec", Json{{"oneOf", Json::array({node_spec(), reverse_spec(), forward_spec(), external_spec()})}}}});
  return Json{{"type", "array"},
              {"maxItems", 32u},
              {"description", "Exact resource replacements in this plan. Native node identities must already be "
                              "installed and inspected. Changes preserve unmentioned resources and peer permissions."},
              {"items", std::move(item)}};
}

}  // namespace fernquill::tools
