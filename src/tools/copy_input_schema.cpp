#include "tools/copy_input_schema.h"

#include <algorithm>
#include <array>
#include <string>

#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

using namespace std::string_view_literals;

constexpr std::array kMembers{"action"sv,         "source"sv,         "target"sv,      "via"sv,
                              "routeExclude"sv,   "maxRate"sv,        "allowLowQuota"sv, "overwrite"sv,
                              "expectedSha256"sv, "compression"sv,    "timeout"sv,     "planId"sv,
                              "copyId"sv};
constexpr std::array kTransferMembers{"action"sv,        "source"sv,    "target"sv,         "via"sv,
                                      "routeExclude"sv,  "maxRate"sv,   "allowLowQuota"sv,  "overwrite"sv,
                                      "expectedSha256"sv, "compression"sv, "timeout"sv};
constexpr std::array kEndpointRequest{"action"sv, "source"sv, "target"sv};
constexpr std::array kPlanMembers{"action"sv, "planId"sv};
constexpr std::array kCopyIdMembers{"action"sv, "copyId"sv};

Json described(Json schema, std::string_view description) {
  schema["description"] = std::string(description);
  return schema;
}

}  // namespace

Json disallowed_member_clauses(std::span<const std::string_view> members, std::span<const std::string_view> allowed) {
  Json clauses = Json::array();
  for (std::string_view member : members) {
    if (std::find(allowed.begin(), allowed.end(), member) != allowed.end()) continue;
    clauses.push_back(Json{{"required", Json::array({std::string(member)})}});
  }
  return clauses;
}

Json copy_action_branch(std::span<const std::string_view> members, std::string_view action,
                        std::span<const std::string_view> required, std::span<const std::string_view> allowed) {
  return Json{{"required", string_array(required)},
              {"properties", Json{{"action", Json{{"const", std::string(action)}}}}},
              {"not", Json{{"anyOf", disallowed_member_clauses(members, allowed)}}}};
}

Json copy_endpoint_schema() {
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"server", "path"})},
      {"properties",
       Json{{"server", Json{{"type", "string"},
                            {"minLength", 1u},
                            {"description", "Exact ssh_list_servers profile or @local for this companion computer."}}},
            {"path", Json{{"type", "string"},
                          {"minLength", 1u},
                          {"description", "Absolute file or directory path on that server. No tilde, relative path "
                                          "or remote: prefix."}}},
            {"instance", Json{{"type", Json::array({"string", "null"})},
                              {"description", "Existing native node instance on this endpoint; omit for primary."}}}}},
  };
}

Json copy_input_schema() {
  Json properties = Json::object();
  properties["action"] =
      described(Json{{"type", "string"}, {"enum", string_array(enums::kCopyActions)}},
                "plan inspects paths and returns a 10-minute planId; execute accepts that planId or a fresh "
                "source/target request and returns copyId for background work. status/cancel require copyId. "
                "Cancellation remains pending until cleanup finishes.");
  properties["source"] = copy_endpoint_schema();
  properties["target"] = copy_endpoint_schema();
  properties["via"] = described(Json{{"type", Json::array({"string", "null"})}},
                                "Use only this registered native relay node id or unambiguous server name. No direct "
                                "or controller fallback is allowed; an unavailable relay leaves the plan unavailable. "
                                "Omission does not choose a node relay.");
  properties["routeExclude"] =
      described(Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"default", Json::array()}},
                "Excluded path kinds (node_direct, node_relay, controller_stream), server names or node IDs.");
  properties["maxRate"] = described(Json{{"type", Json::array({"integer", "null"})}, {"minimum", 131072u}},
                                    "Maximum payload bytes per second for the selected path in total, shared or "
                                    "divided across its parallel streams. Rate-limited copies do not update "
                                    "throughput estimates. Omit for no rate limit.");
  properties["allowLowQuota"] = boolean_schema(false, "Permit selection beyond a soft quota only after host "
                                                      "confirmation. Hard quota limits still apply.");
  properties["overwrite"] =
      boolean_schema(false, "Allow replacing existing destination content. False refuses an existing target.");
  properties["expectedSha256"] =
      described(Json{{"type", Json::array({"string", "null"})}, {"pattern", "^[0-9a-fA-F]{64}$"}},
                "Expected SHA-256 of a single destination file before replacement. Requires overwrite=true. It is "
                "not a source hash; source contents are bound to the plan.");
  properties["compression"] =
      Json{{"type", "string"}, {"enum", string_array(enums::kCompressionModes)}, {"default", "auto"}};
  properties["timeout"] =
      described(Json{{"type", "integer"}, {"minimum", 1000u}, {"maximum", 86400000u}, {"default", 300000u}},
                "Transfer deadline in milliseconds. Cleanup still runs after cancellation or expiry.");
  properties["planId"] = described(Json{{"type", "string"}},
                                   "Opaque plan token returned by plan, valid for 10 minutes and bound to this owner "
                                   "and companion. Mutually exclusive with source, target and transfer options; "
                                   "execute rescans and rejects a changed plan.");
  properties["copyId"] = described(Json{{"type", "string"}},
                                   "Background copy ID returned by execute. Each owner retains the latest 64 "
                                   "finished copies. Running and cancelling copies remain; missing, evicted or "
                                   "another owner's IDs return not_found. Companion restart discards these records.");

  Json branches = Json::array({
      copy_action_branch(kMembers, "plan", kEndpointRequest, kTransferMembers),
      copy_action_branch(kMembers, "execute", kEndpointRequest, kTransferMembers),
      copy_action_branch(kMembers, "execute", kPlanMembers, kPlanMembers),
      copy_action_branch(kMembers, "status", kCopyIdMembers, kCopyIdMembers),
      copy_action_branch(kMembers, "cancel", kCopyIdMembers, kCopyIdMembers),
  });

  Json hash_needs_overwrite{
      {"if", Json{{"required", Json::array({"expectedSha256"})},
                  {"properties", Json{{"expectedSha256", Json{{"type", "string"}}}}}}},
      {"then", Json{{"required", Json::array({"overwrite"})},
                    {"properties", Json{{"overwrite", Json{{"const", true}}}}}}},
  };

  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"action"})},
              {"properties", std::move(properties)},
              {"oneOf", std::move(branches)},
              {"allOf", Json::array({std::move(hash_needs_overwrite)})}};
}

}  // namespace fernquill::tools
