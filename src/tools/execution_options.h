#pragma once

// The call arguments every command-running tool reads into one record, and
// the shell forms that wrap a command before the exec layer adds its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/secret.h"

namespace fernquill::tools {

enum class ExecKind : std::uint8_t {
  execute = 0,       // ssh_execute
  sudo = 1,          // ssh_execute_sudo
  group = 2,         // ssh_execute_group
  session_send = 3,  // ssh_session_send
  deploy = 4,        // ssh_deploy
  job = 5,           // ssh_job (start)
};

// The MCP tool of a kind ("ssh_execute", ...).
std::string_view exec_kind_tool(ExecKind kind) noexcept;

inline constexpr std::uint64_t kDefaultMaxOutputBytes = 65536;
inline constexpr std::uint64_t kMinMaxOutputBytes = 4096;
inline constexpr std::uint64_t kMaxMaxOutputBytes = 1048576;
inline constexpr std::uint64_t kDefaultTimeoutMs = 120000;
inline constexpr std::uint64_t kMaxTimeoutMs = 300000;

struct ExecOptions {
  ExecKind kind = ExecKind::execute;
  std::string server;
  std::string command;
  std::optional<std::string> cwd;
  bool cwd_given = false;
  std::optional<base::SecretString> password;  // ssh_execute_sudo only
  std::optional<std::string> session_context;  // set by ssh_session_send
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
  std::uint64_t max_output_bytes = kDefaultMaxOutputBytes;
  nlohmann::json arguments = nlohmann::json::object();
};

// A JSON integer that is not negative, as an unsigned value.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value);

// Reads the options; never fails (a member of the wrong type takes its
// default).
ExecOptions parse_exec_options(ExecKind kind, std::string server, std::string command, nlohmann::json arguments);

// `cols` or `rows`: the default when absent, an unsigned value below 2^32,
// otherwise "{name} must be an unsigned 32-bit integer".
std::uint32_t exec_cols_rows_arg(const nlohmann::json& arguments, std::string_view name, std::uint32_t fallback);

// One element of `writablePaths`: a non-empty string without NUL that begins
// with "/" or is "~" or begins with "~/"; otherwise "writablePaths must
// contain absolute Linux paths or ~/ paths".
std::string writable_path_arg(const nlohmann::json& element);

// The password followed by one line feed: the standard input of a sudo
// command that takes its password.
base::SecretString exec_password_line(const base::SecretString& password);

// "command cd -- {dir} || exit 126; {command}". A directory written "~" or
// beginning with "~/" is taken from the login home: the home part stays
// outside the quotes as "$HOME" in double quotes, the rest is single-quoted.
std::string posix_cwd_command(std::string_view directory, std::string_view command);
// "Set-Location -LiteralPath {dir} -ErrorAction Stop; {command}".
std::string powershell_cwd_command(std::string_view directory, std::string_view command);
// A PowerShell single-quoted literal: every ' doubled.
std::string powershell_single_quote(std::string_view text);

// The sudo forms: "sudo -n sh -lc {line}" without a password, and
// "sudo -S -p '' sh -lc {'exec </dev/null; ' + line}" with one.
std::string sudo_command(std::string_view line, bool with_password);

}  // namespace fernquill::tools
