#include <string>

#include "tools/input_schemas.h"
#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

Json typed(std::string_view type, std::string_view description) {
  return Json{{"type", std::string(type)}, {"description", std::string(description)}};
}

Json integer_min(std::uint64_t minimum, std::string_view description) {
  return Json{{"type", "integer"}, {"minimum", minimum}, {"description", std::string(description)}};
}

Json integer_range(std::uint64_t minimum, std::uint64_t maximum, std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", minimum},
              {"maximum", maximum},
              {"description", std::string(description)}};
}

Json server_manage_schema() {
  return object_schema(
      {
          {"action", enum_schema(enums::kServerActions,
                                 "add: new server and connection config; update: existing server and changed fields; "
                                 "remove: server; reload: no server needed; install_helper: install on server without "
                                 "changing the catalog; host_key: center administrator lists, approves or rejects "
                                 "server host keys using op.")},
          {"server", string_schema("Exact existing name for update/remove/install_helper/host_key, or the user's "
                                   "chosen new name for add. Omit for reload.")},
          {"op", enum_schema(enums::kHostKeyOperations,
                             "Required for host_key. list reads this server's recorded keys and declarations; approve "
                             "verifies one recorded key only after independent fingerprint verification; reject "
                             "removes one recorded key. Center administrator only.")},
          {"fingerprint", string_schema("Required for host_key approve/reject: the exact SHA256 fingerprint of a "
                                        "recorded key returned by host_key list. Independently verify it before "
                                        "approval.")},
          {"hostKeyFingerprint",
           Json{{"type", Json::array({"string", "array"})},
                {"items", Json{{"type", "string"}}},
                {"maxItems", 8u},
                {"description", "add/update only, at the top level: declare one independently verified SHA256 "
                                "host-key fingerprint or an array of up to 8. An empty array clears declarations; "
                                "omission preserves them."}}},
          {"config", server_config_schema()},
          {"installHelper", typed("boolean", "Attempt remote file-helper installation after add/update. Default true "
                                             "for add, false for update. A helper failure can occur after a "
                                             "successful catalog save; inspect both results.")},
          {"host", string_schema("Compatibility top-level alias for config.host. Prefer config and do not mix both "
                                 "forms.")},
          {"user", string_schema("Compatibility top-level alias for config.user.")},
          {"password", nullable_string_schema("Compatibility alias for config.password; null clears it. Secret.")},
          {"key_path", nullable_string_schema("Compatibility alias for config.key_path, with the same device-local "
                                              "path handling. Direct center/MCP connectors do not accept it. null "
                                              "clears it.")},
          {"port", integer_range(1, 65535, "Compatibility alias for config.port.")},
          {"description", string_schema("Compatibility alias for config.description.")},
          {"mode", enum_schema(enums::kServerModes, "Compatibility alias for config.mode.")},
      },
      {"action"});
}

Json connection_status_schema() {
  return object_schema(
      {
          {"action", enum_schema(enums::kConnectionActions,
                                 "Default status is read-only. reconnect/disconnect force shared pool changes and can "
                                 "affect other local clients. cleanup evicts idle/dead entries.")},
          {"server", string_schema("Optional catalog server name for pool inspection/action; omission targets the pool "
                                   "as a whole.")},
      },
      {});
}

Json group_manage_schema() {
  return object_schema(
      {
          {"action", enum_schema(enums::kGroupActions,
                                 "Default list. list/get reads the whole map; set/add replaces one group; update "
                                 "changes only the supplied fields; remove/delete deletes one group; "
                                 "add-servers/remove-servers changes its membership.")},
          {"name", string_schema("Group name. Required by every action except list/get.")},
          {"value", typed("object", "Optional object carrying servers, strategy, delay, stopOnError, canary, "
                                    "concurrency and description instead of the top-level fields.")},
          {"servers", string_list_schema("Catalog names to save, add or remove from this local command group.")},
          {"strategy", enum_schema(enums::kExecutionStrategies, "Default group execution strategy used by "
                                                                "ssh_execute_group when its call omits strategy.")},
          {"delay", integer_min(0, "Default rolling delay in milliseconds; 1000 = 1 second.")},
          {"stopOnError", boolean_schema(false, "Stop scheduling new targets after a failure; already dispatched "
                                                "commands are not recalled.")},
          {"canary", boolean_schema(false, "Run the first member to completion before starting other members; only "
                                           "exit code 0 without timeout or execution error opens the rest of the "
                                           "group.")},
          {"concurrency", Json{{"type", "integer"},
                               {"minimum", 1u},
                               {"maximum", 32u},
                               {"default", 8u},
                               {"description", "Default maximum commands in flight for parallel execution; "
                                               "ssh_execute_group may override it."}}},
          {"description", string_schema("Optional saved note; no execution effect.")},
      },
      {});
}

Json history_schema() {
  return object_schema(
      {
          {"limit", limit_schema(1000, "Maximum retained history entries returned, newest window; 0 returns no "
                                       "entries.")},
          {"server", string_schema("Case-insensitive substring filter on recorded server names.")},
          {"success", typed("boolean", "Omit for all outcomes; true/false filters the recorded command success.")},
          {"search", string_schema("Case-insensitive substring in recorded command text; not remote shell-history "
                                   "search.")},
      },
      {});
}

Json credential_manage_schema() {
  return object_schema(
      {
          {"action",
           enum_schema(enums::kCredentialActions,
                       "plan: what apply would do, changing nothing. apply: moves to targetTier and brings the "
                       "server's jump edges up to date. verify: proves and records lines installed by hand, and "
                       "records the retirement of replaced login keys whose lines are absent. policy: sets the target "
                       "tier of the catalog or a group. breakGlass: registers an emergency public key, or waives one. "
                       "accounts: registers the low-privilege account that readonly or restricted callers log in as. "
                       "rotate: replaces the stored static login key. rotateCa: moves the target CA or one jump "
                       "edge's CA to a new generation. settings: records manualMaintenance, sudoDelivery or "
                       "targetCertValiditySeconds in the center catalog.")},
          {"server", string_schema("One catalog server name from ssh_list_servers. Give exactly one of server, servers "
                                   "or group.")},
          {"servers", string_list_schema("Catalog server names, handled one at a time in this order.")},
          {"group", string_schema("A center group name, or all for every server this caller can see.")},
          {"targetTier", enum_schema(enums::kCredentialTiers,
                                     "plan and apply: ca or ca-only; omitted, the server's policy tier. A server is "
                                     "never moved back to static. policy: the tier servers in scope move to.")},
          {"publicKey", string_schema("breakGlass: an OpenSSH public key such as ssh-ed25519 AAAA...; keep its private "
                                      "key offline. FernQuill never removes or rotates this line.")},
          {"waive", boolean_schema(false, "breakGlass: true records that the server goes to ca-only without an "
                                          "emergency key.")},
          {"scope", enum_schema(enums::kCredentialPolicyScopes, "policy: catalog for every server, group for the "
                                                                "members of name.")},
          {"name", string_schema("policy with scope=group: the center group's name.")},
          {"mode", enum_schema(enums::kCredentialAccountModes, "accounts: the mode whose callers log in as account. "
                                                               "Each mode has its own account; neither stands in for "
                                                               "the other.")},
          {"account", string_schema("accounts: an existing account on the server, not the login account and not the "
                                    "other mode's account. It must not have uid 0 or be in Administrators, wheel, sudo "
                                    "or admin. FernQuill does not create it.")},
          {"attestation", string_schema("accounts, required: how the server itself bounds this account's reads or "
                                        "commands, such as a restricted shell, ForceCommand, read-only mounts or "
                                        "sudoers limits. It is recorded in the center's audit. The program's own "
                                        "checks do not prove that the account's privileges match the mode.")},
          {"role", enum_schema(enums::kCredentialCaRoles, "rotateCa: target for the server's own CA, on the login "
                                                          "account and every registered low-privilege account; jump "
                                                          "for the CA of the edge to nextHop.")},
          {"nextHop", string_schema("rotateCa with role=jump: the catalog server the edge reaches.")},
          {"confirmRemoveUnmanaged", boolean_schema(false, "rotate: also take out the old key's line when FernQuill "
                                                           "did not install it. That key may be in use elsewhere; "
                                                           "without this its line stays and is reported.")},
          {"manualMaintenance", typed("boolean", "settings: true keeps FernQuill from writing to the server; apply "
                                                 "then returns the lines for a person to install and verify records "
                                                 "them. Omitted, unchanged.")},
          {"sudoDelivery", enum_schema(enums::kSudoDeliveries,
                                       "settings: who receives the server's sudo password at ca and ca-only. none: "
                                       "nobody. admin: only callers whose effective access to this server is "
                                       "unrestricted. Omitted, the setting is unchanged. At static it has no effect "
                                       "until the server moves to ca.")},
          {"targetCertValiditySeconds", integer_range(300, 900, "settings sets the time from issuance to expiry for "
                                                                "new target SSH certificates. A new registration "
                                                                "defaults to 300 seconds. Omit to keep the recorded "
                                                                "value.")},
      },
      {"action"});
}

}  // namespace

Json access_tool_schema() {
  Json target{
      {"type", "object"},
      {"description", "maintenance_get/set: policy scope to read or update."},
      {"additionalProperties", false},
      {"required", Json::array({"kind"})},
      {"properties", Json{{"kind", enum_schema(enums::kAccessTargetKinds, "Policy level: center, cluster or node.")},
                          {"id", string_schema("Cluster ID or node UUID; required for cluster/node, omitted for "
                                               "center.")}}},
  };
  Json overrides{
      {"type", "object"},
      {"additionalProperties", false},
      {"description", "maintenance_set: required complete replacement; {} clears explicit values. Node targets "
                      "require a bound managed node with a verified root."},
      {"properties", Json{{"peerLeaseTtlSeconds", integer_range(3600, 2592000, "Peer authorization lease duration in "
                                                                               "seconds.")},
                          {"maintenanceScanSeconds", integer_range(30, 3600, "Fallback inspection interval in "
                                                                             "seconds.")}}},
  };
  Json scope{
      {"type", "object"},
      {"description", "issue_code and set_scope: the servers the subject may see. kind all is every server. kind "
                      "listed, with the arrays groups and servers, is the named center groups and catalog servers and "
                      "nothing else. The role admin is granted only with kind all."},
      {"required", Json::array({"kind"})},
      {"properties",
       Json{{"kind", enum_schema(enums::kAccessScopeKinds, "all: every server. listed: only what groups and servers "
                                                           "name.")},
            {"groups", string_list_schema("kind=listed: center group names whose members are in scope. Required with "
                                          "listed; may be empty.")},
            {"servers", string_list_schema("kind=listed: catalog server names in scope. Required with listed; may be "
                                           "empty.")}}},
  };
  return object_schema(
      {
          {"action", enum_schema(enums::kAccessActions,
                                 "whoami: the caller's own subject. list: every subject. issue_code: creates a "
                                 "subject and its enrollment code. set_role, set_scope: change grants. freeze, "
                                 "unfreeze, revoke: suspend, restore or end a subject. legacy_key: manages the old "
                                 "shared key. bind_device, unbind_device: bind or unbind a directory device. audit: "
                                 "one page of audit rows. candidates: reviews reported local SSH connection closures "
                                 "and credential exposure for a subject. maintenance_get, maintenance_set: inspect or "
                                 "replace the inherited node lease and scan policy. Subject administration requires "
                                 "Admin; scoped maintenance writes require Ops or Admin; extending an effective lease "
                                 "requires Admin.")},
          {"target", std::move(target)},
          {"expectedRevision", integer_min(0, "maintenance_set: current target revision from maintenance_get.")},
          {"overrides", std::move(overrides)},
          {"mode", enum_schema(enums::kAccessMaintenanceModes, "maintenance_set for center only; Admin required.")},
          {"subject", string_schema("Subject id, 32 hexadecimal characters, as list and whoami return it. Required by "
                                    "set_role, set_scope, freeze, unfreeze, revoke, bind_device and candidates. With "
                                    "audit, lists only this subject's rows.")},
          {"role", enum_schema(enums::kAccessRoles, "issue_code and set_role: the most the subject may do on any "
                                                    "server in its scope. admin is granted only with the scope all.")},
          {"scope", std::move(scope)},
          {"reason", enum_schema(enums::kAccessRevokeReasons, "revoke only: recorded with the revocation for audit and "
                                                              "display. Default administrator.")},
          {"enabled", typed("boolean", "legacy_key only, required: false stops accepting the shared key; true accepts "
                                       "again the key this run of the center was started with.")},
          {"device", string_schema("bind_device and unbind_device: the UUID of a device in the route directory. Only a "
                                   "device that no server manages is bound.")},
          {"kind", string_schema("issue_code: what the new subject is. Leave it out for a device, which is companion, "
                                 "the default. With audit: only rows whose kind starts with this text; 'access.' "
                                 "selects the changes made through this tool.")},
          {"label", string_schema("issue_code only: a note shown with the subject in list. Not a credential.")},
          {"ttlMinutes", Json{{"type", "integer"},
                              {"minimum", 0u},
                              {"default", 15u},
                              {"description", "issue_code only: minutes until an unused code expires. Default 15."}}},
          {"limit", integer_range(1, 500, "Most records in one page. audit defaults to 50, maximum 256. candidates "
                                          "defaults to 100, maximum 500.")},
          {"cursor", Json{{"type", "string"},
                          {"maxLength", 128u},
                          {"description", "candidates only: opaque nextCursor from the previous page for the same "
                                          "subject and grant epoch."}}},
          {"before", integer_min(0, "audit only: list rows older than the one with this seq. Pass the lowest seq of a "
                                    "page to read the page before it.")},
      },
      {"action"});
}

std::optional<Json> catalog_tool_schema(std::string_view name) {
  if (name == "ssh_list_servers") return object_schema({}, {});
  if (name == "ssh_server_manage") return server_manage_schema();
  if (name == "ssh_connection_status") return connection_status_schema();
  if (name == "ssh_group_manage") return group_manage_schema();
  if (name == "ssh_history") return history_schema();
  if (name == "ssh_access_manage") return access_tool_schema();
  if (name == "ssh_credential_manage") return credential_manage_schema();
  return std::nullopt;
}

}  // namespace fernquill::tools
