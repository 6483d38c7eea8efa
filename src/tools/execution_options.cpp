#include "tools/execution_options.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/error.h"
#include "ssh/command_forms/posix_quote.h"

namespace fernquill::tools {

namespace {

using Json = nlohmann::json;

std::optional<std::uint64_t> unsigned_member(const Json& arguments, std::string_view name) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  return json_unsigned(*it);
}

const std::string* string_member(const Json& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::optional<std::uint64_t> json_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::string_view exec_kind_tool(ExecKind kind) noexcept {
  switch (kind) {
    case ExecKind::execute: return "ssh_execute";
    case ExecKind::sudo: return "ssh_execute_sudo";
    case ExecKind::group: return "ssh_execute_group";
    case ExecKind::session_send: return "ssh_session_send";
    case ExecKind::deploy: return "ssh_deploy";
    case ExecKind::job: return "ssh_job";
  }
  return "ssh_execute";
}

ExecOptions parse_exec_options(ExecKind kind, std::string server, std::string command, Json arguments) {
  ExecOptions options;
  options.kind = kind;
  options.server = std::move(server);
  options.command = std::move(command);
  if (const auto bytes = unsigned_member(arguments, "maxOutputBytes")) {
    options.max_output_bytes = std::clamp(*bytes, kMinMaxOutputBytes, kMaxMaxOutputBytes);
  }
  if (const std::string* cwd = string_member(arguments, "cwd")) {
    options.cwd = *cwd;
    options.cwd_given = true;
  }
  if (const std::string* password = string_member(arguments, "password")) {
    options.password.emplace(*password);
  }
  if (kind == ExecKind::job) {
    options.timeout_ms = 0;
  } else if (const auto timeout = unsigned_member(arguments, "timeout")) {
    options.timeout_ms = std::min(*timeout, kMaxTimeoutMs);
  }
  options.arguments = arguments.is_object() ? std::move(arguments) : Json::object();
  return options;
}

std::uint32_t exec_cols_rows_arg(const Json& arguments, std::string_view name, std::uint32_t fallback) {
  if (!arguments.is_object()) return fallback;
  const auto it = arguments.find(name);
  if (it == arguments.end()) return fallback;
  if (const auto value = json_unsigned(*it); value && *value <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*value);
  }
  throw base::Error(std::string(name) + " must be an unsigned 32-bit integer", base::ErrorKind::invalid_input);
}

std::string writable_path_arg(const Json& element) {
  if (element.is_string()) {
    const auto& text = element.get_ref<const std::string&>();
    const bool shaped = text.starts_with('/') || text == "~" || text.starts_with("~/");
    if (!text.empty() && text.find('\0') == std::string::npos && shaped) return text;
  }
  throw base::Error("writablePaths must contain absolute Linux paths or ~/ paths", base::ErrorKind::invalid_input);
}

base::SecretString exec_password_line(const base::SecretString& password) {
  std::string line;
  line.reserve(password.reveal().size() + 1);
  line.append(password.reveal());
  line.push_back('\n');
  return base::SecretString(std::move(line));
}

std::string posix_cwd_command(std::string_view directory, std::string_view command) {
  std::string word;
  if (directory == "~") {
    word = "\"$HOME\"";
  } else if (directory.starts_with("~/")) {
    // The home comes from the login shell; only the rest is literal text.
    const std::string_view rest = directory.substr(2);
    word = "\"$HOME\"/";
    if (!rest.empty()) word += ssh::posix_single_quote(rest);
  } else {
    word = ssh::posix_single_quote(directory);
  }
  std::string out = "command cd -- ";
  out += word;
  out += " || exit 126; ";
  out += command;
  return out;
}

std::string powershell_single_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string powershell_cwd_command(std::string_view directory, std::string_view command) {
  std::string out = "Set-Location -LiteralPath ";
  out += powershell_single_quote(directory);
  out += " -ErrorAction Stop; ";
  out += command;
  return out;
}

std::string sudo_command(std::string_view line, bool with_password) {
  if (!with_password) return "sudo -n sh -lc " + ssh::posix_single_quote(line);
  std::string inner = "exec </dev/null; ";
  inner += line;
  return "sudo -S -p '' sh -lc " + ssh::posix_single_quote(inner);
}

}  // namespace fernquill::tools
