#include "tools/node_schemas.h"

#include <array>
#include <string>

#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

using namespace std::string_view_literals;

constexpr std::array kStunRoles{"responder"sv, "requester"sv};

Json typed(std::string_view type) { return Json{{"type", std::string(type)}}; }

Json typed(std::string_view type, std::string_view description) {
  return Json{{"type", std::string(type)}, {"description", std::string(description)}};
}

Json nullable(std::string_view type) { return Json{{"type", Json::array({std::string(type), "null"})}}; }

Json nullable(std::string_view type, std::string_view description) {
  Json schema = nullable(type);
  schema["description"] = std::string(description);
  return schema;
}

Json constant(Json value) { return Json{{"const", std::move(value)}}; }

Json patterned(std::string_view pattern) { return Json{{"type", "string"}, {"pattern", std::string(pattern)}}; }

Json uuid() { return Json{{"type", "string"}, {"format", "uuid"}}; }

Json closed_object(Json required, Json properties) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", std::move(required)},
              {"properties", std::move(properties)}};
}

Json array_of(Json items, std::uint64_t max_items) {
  return Json{{"type", "array"}, {"maxItems", max_items}, {"items", std::move(items)}};
}

Json with_description(Json schema, std::string_view description) {
  schema["description"] = std::string(description);
  return schema;
}

Json endpoint_list_schema() {
  return array_of(typed("string", "Numeric unicast IP:port with nonzero port."), 8);
}

Json described_endpoint_list_schema(std::string_view description) {
  return with_description(endpoint_list_schema(), description);
}

Json stun_key_schema() {
  return closed_object(
      Json::array({"id"}),
      Json{{"id", with_description(patterned("^[0-9a-fA-F]{16}$"),
                                   "Eight-byte STUN key identifier, encoded as 16 hexadecimal characters.")},
           {"secret", with_description(patterned("^[0-9a-fA-F]{64}$"),
                                       "32-byte secret encoded as 64 hexadecimal characters. Never returned in public "
                                       "output. Omit only to retain an existing matching key.")}});
}

Json stun_server_entry_schema() {
  Json by_address = closed_object(
      Json::array({"address"}),
      Json{{"address", typed("string", "Numeric unicast IP:port with a nonzero port.")},
           {"stun_key", Json{{"description", "Omit to retain this address's existing key; null clears it. An ID "
                                             "without secret retains a key only when both its address and "
                                             "case-insensitive ID match."},
                             {"oneOf", Json::array({typed("null"), stun_key_schema()})}}}});
  return Json{{"oneOf", Json::array({typed("string", "Numeric unicast IP:port. Retains any existing key for the same "
                                                     "numeric address."),
                                     std::move(by_address)})}};
}

Json link_schema() {
  Json coordinator{
      {"type", Json::array({"object", "null"})},
      {"additionalProperties", false},
      {"required", Json::array({"certificate", "target_peer"})},
      {"properties", Json{{"address", nullable("string")},
                          {"tcp_address", nullable("string")},
                          {"certificate", typed("string")},
                          {"target_peer", typed("string")}}},
  };
  return closed_object(
      Json::array({"id", "certificate"}),
      Json{{"id", typed("string")},
           {"certificate", typed("string")},
           {"protocol", Json{{"type", "string"},
                             {"enum", string_array(enums::kNodeProtocols)},
                             {"default", "auto"},
                             {"description", "auto tries QUIC then TCP and retains a working path. tcp forces TCP. NAT "
                                             "success depends on the network."}}},
           {"candidates", endpoint_list_schema()},
           {"tcp_candidates", endpoint_list_schema()},
           {"coordinator", std::move(coordinator)}});
}

Json connectivity_forward_schema() {
  return closed_object(
      Json::array({"id", "link", "listen", "target"}),
      Json{{"id", typed("string")},
           {"link", typed("string")},
           {"listen", typed("string", "Numeric bind IP:port with a nonzero port for a stable forwarding listener "
                                      "address.")},
           {"target", typed("string")}});
}

Json managed_connectivity_schema() {
  Json schema = native_connectivity_schema();
  schema["description"] =
      "Managed nodes: complete public connectivity configuration. Use public STUN references and update.stun "
      "intentions; private keys and secrets are rejected. Omitted fields inside this supplied object use their "
      "defaults.";
  schema["properties"]["stun_keys"] = array_of(stun_secret_ref_schema(), 256);
  Json public_server = closed_object(Json::array({"kind", "address"}),
                                     Json{{"kind", constant("public")}, {"address", typed("string")}});
  Json managed_server = closed_object(
      Json::array({"kind", "address", "secret"}),
      Json{{"kind", constant("managed")}, {"address", typed("string")}, {"secret", stun_secret_ref_schema()}});
  schema["properties"]["stun_servers"] =
      array_of(Json{{"oneOf", Json::array({std::move(public_server), std::move(managed_server)})}}, 4);
  return schema;
}

Json peer_grant_schema() {
  Json pin = closed_object(Json::array({"anchor", "relative", "identity"}),
                           Json{{"anchor", typed("string")}, {"relative", typed("string")}, {"identity", typed("string")}});
  Json source = closed_object(Json::array({"link", "task"}), Json{{"link", typed("string")}, {"task", typed("string")}});
  Json task = closed_object(
      Json::array({"task", "root", "read", "write", "delete", "expiresAt"}),
      Json{{"task", Json{{"type", "string"},
                         {"minLength", 8u},
                         {"maxLength", 128u},
                         {"description", "Unpredictable task ID shared only with its participants; letters, digits, - "
                                         "and _."}}},
           {"root", typed("string", "Absolute directory on this receiving node. Relative protocol paths stay inside "
                                    "it; symlinks, hardlinks and Windows reserved names are rejected.")},
           {"read", with_description(constant(true), "Required for content and version checks.")},
           {"write", typed("boolean")},
           {"delete", typed("boolean", "Deletion requires write=true and exact expected content versions.")},
           {"expiresAt", typed("integer", "Unix timestamp in seconds, at most 24 hours ahead. Expiry cancels file "
                                          "operations; it is not a millisecond timeout.")},
           {"pin", Json{{"oneOf", Json::array({typed("null"), std::move(pin)})},
                        {"description", "Omit for a new grant; preserve the returned pin when retaining a grant. A "
                                        "changed anchor identity is rejected."}}},
           {"sources", with_description(array_of(std::move(source), 32),
                                        "Exact source link/task pairs this receiver may pull. Empty prevents delegated "
                                        "source reads.")}});
  Json files = with_description(array_of(std::move(task), 64),
                                "Limited file tasks for this authenticated peer; 64 tasks total per node. New grants "
                                "are pinned by the receiving node. Empty array revokes file access and active streams. "
                                "Native identity directories cannot be granted.");
  return closed_object(
      Json::array({"name", "public_key"}),
      Json{{"name", typed("string", "Stable local grant name for this peer; revoke uses this exact name, not "
                                    "necessarily a server name.")},
           {"public_key", typed("string", "Peer OpenSSH public key from node inspect.")},
           {"certificate", nullable("string", "Peer public TLS certificate from node inspect; required for P2P.")},
           {"connect", with_description(array_of(typed("string"), 64),
                                        "Exact numeric IP:port targets this identity may connect to.")},
           {"listen", with_description(array_of(typed("string"), 64),
                                       "Exact numeric IP:port reverse listeners this identity may create.")},
           {"files", std::move(files)},
           {"introduce", with_description(array_of(typed("string"), 64),
                                          "On a coordinator, other registered peer names this identity may discover. "
                                          "Both sides must grant each other. Gives no business forwarding "
                                          "permission.")}});
}

Json reverse_link_schema() {
  return closed_object(
      Json::array({"id", "gateway", "gateway_public_key", "listen", "target"}),
      Json{{"id", typed("string")},
           {"generation", Json{{"type", "integer"},
                               {"minimum", 0u},
                               {"description", "Increment to reconnect this reverse link."}}},
           {"gateway", typed("string")},
           {"gateway_public_key", typed("string")},
           {"listen", typed("string")},
           {"target", typed("string")}});
}

Json bounded(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t default_value, std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", minimum},
              {"maximum", maximum},
              {"default", default_value},
              {"description", std::string(description)}};
}

}  // namespace

Json stun_secret_ref_schema() {
  return closed_object(
      Json::array({"vault", "responder", "requester", "key_id", "generation", "purpose", "fingerprint"}),
      Json{{"vault", closed_object(Json::array({"id", "version"}),
                                   Json{{"id", patterned("^[0-9a-f]{32}$")},
                                        {"version", Json{{"type", "integer"}, {"minimum", 0u}}}})},
           {"responder", uuid()},
           {"requester", uuid()},
           {"key_id", patterned("^[0-9a-f]{16}$")},
           {"generation", Json{{"type", "integer"}, {"minimum", 0u}}},
           {"purpose", constant("mapped_address_discovery")},
           {"fingerprint", patterned("^[0-9a-f]{64}$")}});
}

Json native_connectivity_schema() {
  Json properties{
      {"enabled", Json{{"type", "boolean"}, {"default", true}}},
      {"bind", typed("string", "UDP bind, e.g. 0.0.0.0:0. Port 0 allocates and saves a persistent port.")},
      {"tcp_bind", nullable("string", "Enable TCP punching with e.g. 0.0.0.0:0; null disables TCP.")},
      {"discovery", typed("boolean", "Answer bounded STUN discovery requests. Configured stun_keys require "
                                     "authenticated private STUN; an empty key list retains public discovery. This is "
                                     "not a traffic relay.")},
      {"coordinate", typed("boolean", "Allow mutually granted peers to exchange candidates over authenticated "
                                      "connections.")},
      {"stun_keys", Json{{"type", Json::array({"array", "null"})},
                         {"maxItems", 256u},
                         {"uniqueItems", true},
                         {"items", stun_key_schema()},
                         {"description", "Accepted private STUN keys with unique case-insensitive IDs. Omit to retain "
                                         "the complete list; null or [] clears it. Public output retains IDs and omits "
                                         "secrets. An existing ID may omit secret to retain it; a new ID requires the "
                                         "complete secret."}}},
      {"stun_servers", Json{{"type", Json::array({"array", "null"})},
                            {"maxItems", 4u},
                            {"items", stun_server_entry_schema()},
                            {"description", "STUN discovery endpoints; they do not carry file payloads. Omit to retain "
                                            "the complete existing list; null or [] clears it. An explicit array "
                                            "replaces the address list. A retained address without stun_key keeps its "
                                            "key; stun_key:null explicitly clears it."}}},
      {"advertised", described_endpoint_list_schema("Reachable UDP endpoints advertised for this node.")},
      {"tcp_advertised", described_endpoint_list_schema("Reachable TCP endpoints advertised for this node; separate "
                                                        "from UDP advertised addresses.")},
      {"links", array_of(link_schema(), 16)},
      {"forwards", array_of(connectivity_forward_schema(), 32)},
  };
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"bind"})},
              {"properties", std::move(properties)},
              {"description", "Complete native P2P configuration; omitted STUN keys and server lists retain existing "
                              "values. UDP/QUIC and optional TCP reuse each bound port for discovery, punching and "
                              "authenticated connections. Set enabled=false to stop P2P. Initial enable is hot; "
                              "changing bound ports of a running engine needs a scoped node restart."}};
}

Json node_stun_schema() {
  const auto secret_intention = [](std::string_view action) {
    return closed_object(Json::array({"action", "secret", "role"}),
                         Json{{"action", constant(std::string(action))},
                              {"secret", stun_secret_ref_schema()},
                              {"role", Json{{"enum", string_array(kStunRoles)}}}});
  };
  Json install_new = closed_object(
      Json::array({"action", "intentId", "responder", "requester", "role", "purpose"}),
      Json{{"action", constant("install_new")},
           {"intentId", patterned("^[0-9a-f]{32}$")},
           {"responder", uuid()},
           {"requester", uuid()},
           {"role", Json{{"enum", string_array(kStunRoles)}}},
           {"purpose", constant("mapped_address_discovery")},
           {"address", nullable("string", "Requester requires the explicit numeric discovery endpoint. Both endpoint "
                                          "intentions must share this operation and intentId.")}});
  return Json{{"type", "array"},
              {"default", Json::array()},
              {"description", "Managed public STUN intentions. New material needs explicit complementary intentions "
                              "for two verified managed endpoints in the same pair operation. No private key or secret "
                              "is accepted."},
              {"items", Json{{"oneOf", Json::array({secret_intention("keep"), secret_intention("install_retained"),
                                                    secret_intention("revoke"), std::move(install_new)})}}}};
}

Json probe_list_schema() {
  Json tcp_target = closed_object(
      Json::array({"kind", "address"}),
      Json{{"kind", constant("tcp")},
           {"address", typed("string", "Exact numeric endpoint this device actively connects to; measures TCP "
                                       "connection establishment.")}});
  Json p2p_target = closed_object(
      Json::array({"kind", "link"}),
      Json{{"kind", constant("p2p")},
           {"link", typed("string", "Configured authenticated peer link; measures application ping over its actual "
                                    "QUIC/TCP connection.")}});
  Json forward_target = closed_object(
      Json::array({"kind", "link", "target"}),
      Json{{"kind", constant("forward")},
           {"link", typed("string")},
           {"target", typed("string", "Exact TCP destination granted by that peer; measures the complete native open "
                                      "and target connection.")}});
  Json probe = closed_object(
      Json::array({"id", "target"}),
      Json{{"id", Json{{"type", "string"}, {"maxLength", 96u}}},
           {"owner", Json{{"type", Json::array({"string", "null"})}, {"maxLength", 64u}}},
           {"intervalMs", bounded(1000, 300000, 10000, "Probe interval in milliseconds; 10000 = 10 seconds. Must be "
                                                       "at least timeoutMs.")},
           {"timeoutMs", bounded(100, 10000, 2000, "Milliseconds; 1000 = 1 second. Must not exceed intervalMs.")},
           {"window", bounded(2, 60, 30, "Number of recent probe samples retained, not seconds.")},
           {"target", Json{{"oneOf", Json::array({std::move(tcp_target), std::move(p2p_target),
                                                  std::move(forward_target)})}}}});
  return with_description(array_of(std::move(probe), 16),
                          "Complete periodic probe list on this node; empty disables probes. Two concurrent probes "
                          "maximum. Targets are explicit; no subnet scan. Preserve other owners when editing. RTT is "
                          "endpoint-specific; failure rate is probe failure, not physical packet loss.");
}

Json node_update_schema() {
  Json stun = node_stun_schema();
  stun["description"] =
      "configure only: public STUN intentions. A non-empty update.stun requires an explicit complete "
      "update.connectivity object; omitted or null connectivity is rejected before center or SSH access. Inspect "
      "before retrying the original request; do not merge later saved references into it. Empty stun permits "
      "omitted connectivity.";
  Json properties{
      {"expectedRevision", Json{{"type", "integer"},
                                {"minimum", 0u},
                                {"description", "Required configure revision from the most recent node inspect. Do "
                                                "not use a cluster or route revision."}}},
      {"peers", with_description(array_of(peer_grant_schema(), 256),
                                 "Complete peer grant list when supplied. Preserve unrelated entries; [] revokes all "
                                 "peers and their loaded streams.")},
      {"reverse", array_of(reverse_link_schema(), 64)},
      {"connectivity", Json{{"anyOf", Json::array({native_connectivity_schema(), managed_connectivity_schema()})}}},
      {"probes", probe_list_schema()},
      {"stun", std::move(stun)},
  };
  return Json{
      {"type", "object"},
      {"description",
       "configure only. expectedRevision is required. Supplied fields are complete replacements; omitted fields remain "
       "unchanged. Non-empty update.stun requires explicit complete update.connectivity; empty stun permits omitted "
       "connectivity. Managed nodes use PublicNodeUpdate: public connectivity references and optional public stun "
       "intentions, never private STUN keys or secrets. Legacy nodes retain their existing credential-preservation "
       "rules. Identity, capabilities, receiving binding and resource limits are not input fields."},
      {"properties", std::move(properties)},
      {"required", Json::array({"expectedRevision"})},
      {"additionalProperties", false},
      {"if", Json{{"required", Json::array({"stun"})},
                  {"properties", Json{{"stun", Json{{"type", "array"}, {"minItems", 1u}}}}}}},
      {"then", Json{{"required", Json::array({"connectivity"})},
                    {"properties", Json{{"connectivity", Json{{"type", "object"}}}}}}},
  };
}

}  // namespace fernquill::tools
