#include "tools/sync_input_schema.h"

#include <array>
#include <string>

#include "tools/copy_input_schema.h"
#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

using namespace std::string_view_literals;

constexpr std::array kMembers{"action"sv,        "source"sv,       "targets"sv,      "syncSet"sv,
                              "name"sv,          "revision"sv,     "discardPending"sv, "participants"sv,
                              "propagateDeletes"sv, "exclude"sv,   "options"sv};

Json typed(std::string_view type, std::string_view description) {
  return Json{{"type", std::string(type)}, {"description", std::string(description)}};
}

Json string_enum_with_default(std::span<const std::string_view> values, std::string_view default_value,
                              std::string_view description) {
  return Json{{"type", "string"},
              {"enum", string_array(values)},
              {"default", std::string(default_value)},
              {"description", std::string(description)}};
}

Json sync_options_schema() {
  Json properties{
      {"dryRun", boolean_schema(false, "Read manifests, route candidates, quota estimates and up to 200 planned "
                                       "operations; creates no target directories, stages, grants or sync baseline. "
                                       "Requires the native helper already installed.")},
      {"delete", boolean_schema(false, "Distribution only: delete destination files absent from source, after "
                                       "validating all manifests. Excluded files are protected.")},
      {"exclude", string_list_schema("Distribution only: relative globs such as .git or **/*.tmp; excluded trees "
                                     "are protected from deletion.")},
      {"compression", string_enum_with_default(enums::kCompressionModes, "auto",
                                               "Content-aware zstd compression; auto samples chunks, and expanded "
                                               "output is sent raw.")},
      {"transport",
       string_enum_with_default(enums::kSyncTransports, "auto",
                                "auto considers direct, relay, then controller paths. If the first available path has "
                                "no throughput sample it is selected; otherwise the fastest sampled path wins. ssh "
                                "uses configured SSH endpoint routes. p2p permits native or @local carriers, "
                                "including controller_stream, and excludes SSH data carriers. Native paths use the "
                                "primary @local controller paired with each remote endpoint.")},
      {"allowRelay", boolean_schema(false, "Allow a controller_stream candidate for remote-to-remote file payloads "
                                           "through this companion. The management center never receives payloads.")},
      {"via", typed("string", "Use only this registered native relay node id or unambiguous server name. Direct and "
                              "controller fallback are disabled; unavailable relay prerequisites leave the plan "
                              "unavailable. Requires existing pairings and DATA_RELAY on all three nodes; creates no "
                              "permanent pairing.")},
      {"routeExclude", string_list_schema("Exclude route kinds (node_direct, node_relay, controller_stream), "
                                          "canonical server names or device ids. options.exclude remains file "
                                          "globs.")},
      {"maxRate", Json{{"type", "integer"},
                       {"minimum", 131072u},
                       {"description", "Aggregate payload bytes per second for each source-to-target path. Native "
                                       "receiver-pull candidates require PULL_RATE_LIMIT. Rate-limited transfers do "
                                       "not update throughput estimates."}}},
      {"allowLowQuota", boolean_schema(false, "Offer a real host confirmation before selecting a path beyond its soft "
                                              "quota. Hard quotas remain enforced; every path reserves the full "
                                              "source length before transfer, including resume.")},
      {"permissions",
       string_enum_with_default(enums::kSyncPermissions, "preserve_target",
                                "Distribution regular files only: source copies the low 9 POSIX permission bits, "
                                "including metadata-only changes for equal content. Unsupported for syncSet or "
                                "Windows targets. Directory permissions are unchanged.")},
      {"timeout", Json{{"type", "integer"},
                       {"minimum", 1000u},
                       {"maximum", 86400000u},
                       {"default", 300000u},
                       {"description", "Whole operation deadline in milliseconds: 10000 = 10 seconds. Validated "
                                       "partial chunks survive interruption for resume."}}},
  };
  return Json{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
}

Json endpoint_array(std::uint64_t min_items, std::uint64_t max_items) {
  return Json{{"type", "array"}, {"minItems", min_items}, {"maxItems", max_items}, {"items", sync_endpoint_schema()}};
}

}  // namespace

Json sync_endpoint_schema() {
  return Json{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", Json::array({"id", "server", "root"})},
      {"properties",
       Json{{"id", typed("string", "Stable participant label, 1-40 ASCII letters/digits/_/-. Unique within this "
                                   "operation or set.")},
            {"server", typed("string", "Exact ssh_list_servers profile, or @local for this companion computer. A path "
                                       "always belongs to this named device.")},
            {"root", typed("string", "Absolute directory on that device, e.g. /srv/data or C:\\Data. Synchronizes its "
                                     "contents, without adding the root folder name. No tilde, relative paths or "
                                     "remote: prefix.")},
            {"instance", typed("string", "Installed native node instance on this endpoint; omit for primary.")},
            {"deviceId", typed("string", "Registered stable device identity from ssh_node_manage. Persisted sets pin "
                                         "it to prevent using another companion's @local root.")}}},
  };
}

Json sync_action_branch(std::span<const std::string_view> members, std::string_view action,
                        std::span<const std::string_view> required, std::span<const std::string_view> allowed) {
  return Json{{"properties", Json{{"action", Json{{"const", std::string(action)}}}}},
              {"required", string_array(required)},
              {"not", Json{{"anyOf", disallowed_member_clauses(members, allowed)}}}};
}

Json sync_input_schema() {
  Json properties = Json::object();
  properties["action"] = string_enum_with_default(
      enums::kSyncActions, "run",
      "run distributes source contents to targets, or reconciles an existing syncSet; create saves a bidirectional "
      "set; delete retires its ledger without changing user files. list/inspect read durable state; inspect can "
      "repeatedly read a retained deletion receipt.");
  properties["source"] = sync_endpoint_schema();
  Json targets = endpoint_array(1, 7);
  properties["targets"] = std::move(targets);
  properties["syncSet"] = typed("string", "UUID returned by create/list. Participants, exclusion and deletion policy "
                                          "come from that authority. Mutually exclusive with source/targets.");
  properties["name"] = typed("string", "Human-readable name for create.");
  properties["revision"] = Json{{"type", "integer"},
                                {"minimum", 0u},
                                {"description", "For delete: exact active set revision or the matching retained "
                                                "deletion receipt revision. Retry the same id/revision to finish an "
                                                "interrupted deletion."}};
  properties["discardPending"] = boolean_schema(false, "For delete: explicitly abandon pending ledger operations "
                                                       "after the running lease has expired. User files and staged "
                                                       "transfers are unchanged.");
  Json participants = endpoint_array(2, 8);
  participants["description"] =
      "For create: equal writable peers. Concurrent edits retain deterministic conflict copies; delete/edit retains "
      "the edit. Up to 4096 tracked files per set.";
  properties["participants"] = std::move(participants);
  properties["propagateDeletes"] = boolean_schema(false, "For create: true propagates causally observed deletion and "
                                                         "retains versioned tombstones for offline peers; false "
                                                         "restores local deletions from live copies. This set policy "
                                                         "is immutable.");
  properties["exclude"] = string_list_schema("For create: relative /-separated globs; excluded subtrees are neither "
                                             "copied nor deleted.");
  properties["options"] = sync_options_schema();

  constexpr std::array kRunDistribution{"source"sv, "targets"sv};
  constexpr std::array kRunDistributionAllowed{"action"sv, "source"sv, "targets"sv, "options"sv};
  constexpr std::array kRunSet{"syncSet"sv};
  constexpr std::array kRunSetAllowed{"action"sv, "syncSet"sv, "options"sv};
  constexpr std::array kCreate{"action"sv, "name"sv, "participants"sv};
  constexpr std::array kCreateAllowed{"action"sv, "name"sv, "participants"sv, "propagateDeletes"sv, "exclude"sv};
  constexpr std::array kInspect{"action"sv, "syncSet"sv};
  constexpr std::array kDelete{"action"sv, "syncSet"sv, "revision"sv};
  constexpr std::array kDeleteAllowed{"action"sv, "syncSet"sv, "revision"sv, "discardPending"sv};
  constexpr std::array kList{"action"sv};

  Json branches = Json::array({
      sync_action_branch(kMembers, "run", kRunDistribution, kRunDistributionAllowed),
      sync_action_branch(kMembers, "run", kRunSet, kRunSetAllowed),
      sync_action_branch(kMembers, "create", kCreate, kCreateAllowed),
      sync_action_branch(kMembers, "inspect", kInspect, kInspect),
      sync_action_branch(kMembers, "delete", kDelete, kDeleteAllowed),
      sync_action_branch(kMembers, "list", kList, kList),
  });

  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"properties", std::move(properties)},
              {"oneOf", std::move(branches)}};
}

}  // namespace fernquill::tools
