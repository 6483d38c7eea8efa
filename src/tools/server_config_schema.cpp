#include <string>

#include "tools/input_schemas.h"
#include "tools/schema_enums.h"

namespace fernquill::tools {

Json server_config_schema() {
  Json properties{
      {"host", string_schema("SSH target hostname/address in its configured route scope; with proxy_jump, "
                             "loopback/private addresses belong behind that hop.")},
      {"port", Json{{"type", "integer"},
                    {"minimum", 1u},
                    {"maximum", 65535u},
                    {"default", 22u},
                    {"description", "SSH TCP port on the target."}}},
      {"user", string_schema("Remote SSH login account, not this MCP client account.")},
      {"password", nullable_string_schema("SSH login password. null clears it; do not print it or copy it into "
                                          "chat/logs.")},
      {"key_path", nullable_string_schema("Existing private-key file on this device. A device connected to a center "
                                          "reads the file and uploads the key material securely. Standalone local "
                                          "mode reads it locally. Direct center or MCP connectors do not accept "
                                          "private-key file paths; null clears it.")},
      {"ssh_key", nullable_string_schema("Legacy alias with the same behavior as key_path: a local file path, never "
                                         "key content. Prefer key_path.")},
      {"passphrase", nullable_string_schema("Passphrase for the configured private key; null clears it. Secret.")},
      {"sudo_password", string_schema("Optional remote sudo password; distinct from SSH login password. Secret; omit "
                                      "to preserve the existing value.")},
      {"default_dir", string_schema("Default working directory on this server for command execution.")},
      {"description", string_schema("Human-readable catalog note; not a connection or route configuration.")},
      {"platform", enum_schema(enums::kPlatforms, "windows selects Windows command/path handling; omit for POSIX "
                                                  "targets.")},
      {"proxy_jump", nullable_string_schema("Configured SSH jump server name/path; preserve required hops. null "
                                            "removes the jump; an empty name is refused. Use route inspect/plan/apply "
                                            "for managed topology changes.")},
      {"mode", enum_schema(enums::kServerModes,
                           "Access policy combined with the SSH account's real OS permissions. readonly allows only "
                           "reading and fixed diagnostics. restricted also allows commands that match allow_patterns "
                           "and no deny_patterns. Any other value is rejected. Neither mode is an operating-system "
                           "sandbox.")},
      {"allow_patterns", string_list_schema("Regular expressions for commands a restricted server may run; an empty "
                                            "list rejects every command. A pattern that does not compile is "
                                            "rejected.")},
      {"deny_patterns", string_list_schema("Regular expressions for commands a restricted server refuses even when "
                                           "allowed; cannot grant OS permissions. A pattern that does not compile is "
                                           "rejected.")},
      {"guard", enum_schema(enums::kConfirmationModes, "Policy for high-confidence destructive command patterns. "
                                                       "Defaults to confirm.")},
      {"guard_lifecycle", enum_schema(enums::kConfirmationModes, "Policy for lifecycle command patterns. Defaults to "
                                                                 "off.")},
      {"sandbox", enum_schema(enums::kSandboxModes, "Required command sandbox. workspace is Linux, process is Windows. "
                                                    "Defaults to off.")},
      {"sandbox_writable_roots",
       Json{{"type", Json::array({"array", "null"})},
            {"items", Json{{"type", "string"}}},
            {"description", "Absolute Linux roots authorized by the required workspace sandbox. null clears the list. "
                            "In a local catalog the tool can only keep or remove existing roots."}}},
      {"audit_log", string_schema("Audit path owned by the configured runtime; omit to preserve existing audit "
                                  "configuration.")},
  };
  return Json{{"type", "object"},
              {"description", "Changed catalog fields only. add requires host and user; update preserves omitted "
                              "fields. null clears nullable credential fields and proxy_jump."},
              {"additionalProperties", false},
              {"properties", std::move(properties)}};
}

}  // namespace fernquill::tools
