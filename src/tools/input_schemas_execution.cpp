#include "tools/input_schemas.h"
#include "tools/schema_enums.h"

namespace fernquill::tools {
namespace {

constexpr std::string_view kCommandDescription =
    "Command interpreted by the target server's shell. Use POSIX syntax for POSIX targets and PowerShell for "
    "platform=windows. The command can change remote state; scope it to the user's request.";
constexpr std::string_view kSandboxDescription =
    "Optional execution sandbox. workspace needs Linux and an explicit cwd when the server has no sandbox. process "
    "needs Windows PowerShell 5.1. The server's required profile always applies.";
constexpr std::string_view kWritablePathsDescription =
    "Additional writable Linux directories for the workspace sandbox. Use absolute paths or paths starting with "
    "~/. A server's configured writable roots bound every declared directory.";

Json sandbox_property() { return enum_schema(enums::kSandboxModes, kSandboxDescription); }
Json writable_paths_property() { return string_list_schema(kWritablePathsDescription); }
Json command_property() { return string_schema(kCommandDescription); }
Json cwd_property() { return string_schema(kWorkingDirectoryDescription); }

// integer with minimum, maximum and default, then the description.
Json bounded_integer(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t default_value,
                     std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", minimum},
              {"maximum", maximum},
              {"default", default_value},
              {"description", std::string(description)}};
}

Json execute_schema(bool sudo) {
  PropertyList properties{
      {"server", server_property()},
      {"command", command_property()},
      {"cwd", cwd_property()},
      {"timeout", timeout_schema()},
      {"maxOutputBytes", output_limit_schema()},
      {"pty", boolean_schema(false, "Allocate a terminal before execution, merging stderr into stdout. Cannot be "
                                    "used with a sandbox.")},
      {"cols", bounded_integer(0, 4294967295u, 120, "Terminal columns when pty is true.")},
      {"rows", bounded_integer(0, 4294967295u, 40, "Terminal rows when pty is true.")},
  };
  if (sudo) {
    properties.emplace_back("password", string_schema("Optional sudo password override. Omit to use the configured "
                                                      "sudo credential or passwordless sudo; never copy secrets into "
                                                      "chat or logs."));
  } else {
    properties.emplace_back("sandbox", sandbox_property());
    properties.emplace_back("writablePaths", writable_paths_property());
  }
  return object_schema(std::move(properties), {"server", "command"});
}

Json job_schema() {
  return object_schema(
      {
          {"action", enum_schema(enums::kJobActions, "start creates a detached remote job; the other actions inspect "
                                                     "or cancel an existing job.")},
          {"server", server_property()},
          {"command", command_property()},
          {"cwd", cwd_property()},
          {"sandbox", sandbox_property()},
          {"writablePaths", writable_paths_property()},
          {"maxRuntimeMs", Json{{"type", "integer"},
                                {"minimum", 0u},
                                {"description", "Remote execution limit in milliseconds; omitted or 0 has no time "
                                                "limit."}}},
          {"logLimitBytes", bounded_integer(0, 67108864u, 67108864u, "Maximum retained bytes per output stream; "
                                                                     "excess is drained and discarded.")},
          {"jobId", Json{{"type", "string"},
                         {"pattern", "^[0-9a-fA-F]{32}$"},
                         {"description", "Required for status/output/cancel. start generates its own ID after "
                                         "confirmation."}}},
          {"stream", enum_schema(enums::kOutputStreams, "output stream, default stdout.")},
          {"offset", Json{{"type", "integer"},
                          {"minimum", 0u},
                          {"default", 0u},
                          {"description", "Byte offset into a retained output stream."}}},
          {"maxBytes", Json{{"type", "integer"}, {"minimum", 0u}, {"maximum", 1048576u}, {"default", 65536u}}},
      },
      {"action", "server"});
}

Json interrupt_schema() {
  return object_schema(
      {
          {"action", enum_schema(enums::kInterruptActions, "list returns the running commands; interrupt asks the one "
                                                           "named by execId to stop.")},
          {"execId", string_schema("Required for interrupt: the execId from list or from a command result. Never "
                                   "invent one.")},
          {"allClients", boolean_schema(false, "Also list, or stop, commands that other MCP clients attached to the "
                                               "same FernQuill instance started. Stopping one ends that client's "
                                               "call.")},
      },
      {"action"});
}

Json port_property(std::string_view description) {
  return Json{{"type", "integer"}, {"minimum", 0u}, {"maximum", 65535u}, {"description", std::string(description)}};
}

Json tunnel_create_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"type", enum_schema(enums::kTunnelTypes, "local listens here and connects from server; remote listens on "
                                                    "server and connects from here; dynamic is a local SOCKS "
                                                    "listener.")},
          {"localHost", string_schema("local/dynamic: listener bind on this computer. remote: destination host "
                                      "reached from this computer. Default 127.0.0.1; a listener bind other than "
                                      "loopback needs allowNonLoopbackBind=true.")},
          {"localPort", port_property("local/dynamic: listener port here, 0 allocates one. remote: destination port "
                                      "reached from this computer (use the actual destination port).")},
          {"remoteHost", string_schema("local: destination reached from the SSH server. remote: listener bind on that "
                                       "server; default 127.0.0.1, and any other bind needs "
                                       "allowNonLoopbackBind=true. The remote SSH daemon must permit the requested "
                                       "forwarding/bind.")},
          {"remotePort", port_property("local: required destination port on the server side. remote: listener port "
                                       "on server, 0 allocates one and returns remote_port. Not used for dynamic.")},
          {"allowNonLoopbackBind", boolean_schema(false, "Permit the listener to bind an address other than "
                                                         "loopback, which exposes the tunnel to other hosts. The "
                                                         "result names the listening address.")},
      },
      {"server", "type", "localPort"});
}

Json tunnel_close_schema() {
  return object_schema(
      {
          {"id", string_schema("Exact tunnel id from create/list; preferred for closing one tunnel.")},
          {"tunnelId", string_schema("Compatibility alias for id. Supply only one ID field.")},
          {"server", string_schema("Use only without id/tunnelId: closes this client's tunnels for this server. "
                                   "Broader than closing one id.")},
      },
      {});
}

Json owned_resource_list_schema() {
  return object_schema(
      {{"server", string_schema("Optional server-name filter for resources owned by this MCP client.")}}, {});
}

Json execute_group_schema() {
  return object_schema(
      {
          {"servers", string_list_schema("Explicit target names from ssh_list_servers. Prefer this for a fixed task "
                                         "scope; a nonempty list takes precedence over group.")},
          {"group", string_schema("Existing local group from ssh_group_manage. Required when servers is "
                                  "omitted/empty.")},
          {"command", command_property()},
          {"cwd", cwd_property()},
          {"timeout", timeout_schema()},
          {"maxOutputBytes", output_limit_schema()},
          {"sandbox", sandbox_property()},
          {"writablePaths", writable_paths_property()},
          {"strategy", enum_schema(enums::kExecutionStrategies,
                                   "Default parallel, or the group's configured strategy. Targets retain input order "
                                   "with duplicates removed. parallel starts up to concurrency targets; rolling adds "
                                   "delay between sequential targets.")},
          {"delay", Json{{"type", "integer"},
                         {"minimum", 0u},
                         {"description", "Rolling delay in milliseconds: 1000 = 1 second. Omit for group setting or "
                                         "0; ignored by parallel/sequential."}}},
          {"stopOnError", Json{{"type", "boolean"},
                               {"description", "Default false, or the group setting. A failure prevents dispatching "
                                               "remaining targets; already running commands continue."}}},
          {"canary", Json{{"type", "boolean"},
                          {"description", "Use the group default, otherwise false. Run the first target alone; only "
                                          "a clean exit code 0 starts the others."}}},
          {"concurrency", Json{{"type", "integer"},
                               {"minimum", 1u},
                               {"maximum", 32u},
                               {"description", "Maximum parallel commands. Use the group default, otherwise 8."}}},
      },
      {"command"});
}

Json session_start_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"name", string_schema("Optional label for this client's context.")},
          {"cwd", string_schema("Fixed remote working directory used for every send. A cd command in one send does "
                                "not change later sends.")},
      },
      {"server"});
}

Json session_send_schema() {
  return object_schema(
      {
          {"sessionId", string_schema("Required unless session alias is used: exact session_id from this client's "
                                      "ssh_session_start/list. Never invent an ID.")},
          {"session", string_schema("Compatibility alias for sessionId; prefer sessionId and do not supply both.")},
          {"command", command_property()},
          {"timeout", timeout_schema()},
          {"maxOutputBytes", output_limit_schema()},
      },
      {"command"});
}

Json session_close_schema() {
  return object_schema(
      {
          {"sessionId", string_schema("Exact session_id from start/list. all closes every context owned by this "
                                      "client, so use only for that intended scope.")},
          {"session", string_schema("Compatibility alias for sessionId; use one of the two fields.")},
      },
      {});
}

}  // namespace

std::optional<Json> execution_tool_schema(std::string_view name) {
  if (name == "ssh_execute") return execute_schema(false);
  if (name == "ssh_execute_sudo") return execute_schema(true);
  if (name == "ssh_job") return job_schema();
  if (name == "ssh_interrupt") return interrupt_schema();
  if (name == "ssh_session_start") return session_start_schema();
  if (name == "ssh_session_send") return session_send_schema();
  if (name == "ssh_session_list" || name == "ssh_tunnel_list") return owned_resource_list_schema();
  if (name == "ssh_session_close") return session_close_schema();
  if (name == "ssh_tunnel_create") return tunnel_create_schema();
  if (name == "ssh_tunnel_close") return tunnel_close_schema();
  if (name == "ssh_execute_group") return execute_group_schema();
  return std::nullopt;
}

}  // namespace fernquill::tools
