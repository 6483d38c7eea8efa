#include "config/catalog_rules.h"

#include <set>

#include "base/error.h"
#include "base/text.h"
#include "config/regex_cache.h"

namespace fernquill::config {
namespace {

using base::Error;
using base::ErrorKind;

template <typename T>
std::optional<T> first_present(std::optional<T>& a, std::optional<T>& b) {
  return a ? std::move(a) : std::move(b);
}

template <typename T>
std::optional<T> first_present(std::optional<T>& a, std::optional<T>& b, std::optional<T>& c) {
  if (a) return std::move(a);
  return first_present(b, c);
}

std::vector<std::string> pattern_list(PatternValue value) {
  if (auto* list = std::get_if<std::vector<std::string>>(&value)) return std::move(*list);
  return split_pattern_text(std::get<std::string>(value));
}

[[noreturn]] void refuse_policy(const ServerConfig& config, const std::string& inner) {
  throw Error("server " + config.name + " has an invalid execution policy: " + inner +
                  "; every operation on it is refused",
              ErrorKind::invalid_input);
}

void check_guard_action(const ServerConfig& config, std::string_view member, const std::string& value) {
  if (value == "off" || value == "confirm" || value == "deny") return;
  refuse_policy(config, "unknown " + std::string(member) + " action " + value);
}

void check_sandbox(const ServerConfig& config) {
  const std::string& sandbox = config.policy.sandbox;
  if (sandbox == "off") return;
  if (sandbox == "workspace") {
    if (!config.platform || base::ascii_iequals(*config.platform, "linux")) return;
    refuse_policy(config, "the workspace sandbox requires Linux");
  }
  if (sandbox == "process") {
    if (config.platform && base::ascii_iequals(*config.platform, "windows")) return;
    refuse_policy(config, "the process sandbox requires Windows");
  }
  refuse_policy(config, "unknown sandbox profile " + sandbox);
}

bool root_components_valid(std::string_view root) {
  if (root.find('\0') != std::string_view::npos) return false;
  if (root == "/") return true;
  std::string_view rest = root.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

void check_writable_roots(const ServerConfig& config) {
  std::set<std::string_view> seen;
  for (const auto& root : config.policy.sandbox_writable_roots) {
    if (root.empty() || root.front() != '/') {
      refuse_policy(config, "sandbox_writable_roots must contain absolute Linux paths");
    }
    if (!root_components_valid(root)) {
      refuse_policy(config, "sandbox_writable_roots cannot contain empty, '.' or '..' components or NUL");
    }
    if (!seen.insert(root).second) refuse_policy(config, "sandbox_writable_roots cannot contain duplicate paths");
  }
}

void check_patterns(const ServerConfig& config, std::string_view member, const std::vector<std::string>& patterns) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (RegexCache::instance().get(patterns[i]) != nullptr) continue;
    throw Error("server " + config.name + " has an invalid policy configuration: " + std::string(member) + "[" +
                    std::to_string(i) + "] is not a valid regular expression; every operation on it is refused",
                ErrorKind::invalid_input);
  }
}

}  // namespace

std::vector<std::string> split_pattern_text(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto semicolon = text.find(';');
    const auto piece = base::trim_whitespace(text.substr(0, semicolon));
    if (!piece.empty()) out.emplace_back(piece);
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return out;
}

ServerConfig catalog_manage_server_apply(std::string name, RawServerConfig raw, std::string source) {
  // `raw` is owned here: its secrets are wiped when it goes out of scope,
  // whether or not the record is built.
  if (!raw.host || base::is_blank(*raw.host)) throw Error("SSH server " + name + " is missing host");

  ServerConfig config;
  config.name = std::move(name);
  config.host = std::move(*raw.host);
  config.mode = raw.mode && !base::is_blank(*raw.mode) ? base::ascii_lower(base::trim_whitespace(*raw.mode))
                                                       : std::string("unrestricted");
  config.user = first_present(raw.user, raw.username);
  config.key_path = first_present(raw.key_path, raw.keypath, raw.ssh_key);
  config.default_dir = first_present(raw.default_dir, raw.default_directory, raw.cwd);
  config.proxy_command = first_present(raw.proxy_command, raw.proxycommand);
  if (raw.platform) config.platform = base::ascii_lower(*raw.platform);
  config.allow_patterns = pattern_list(std::move(raw.allow_patterns));
  config.deny_patterns = pattern_list(std::move(raw.deny_patterns));
  config.port = raw.port.value_or(22);
  config.password = std::move(raw.password);
  config.passphrase = std::move(raw.passphrase);
  config.sudo_password = std::move(raw.sudo_password);
  config.proxy_jump = std::move(raw.proxy_jump);
  config.audit_log = std::move(raw.audit_log);
  config.description = std::move(raw.description);
  config.policy = std::move(raw.policy);
  config.source = std::move(source);
  return config;
}

ExecutionMode validate_server_entry(const ServerConfig& config, std::string_view mode) {
  ExecutionMode result;
  if (mode == "unrestricted") {
    result = ExecutionMode::unrestricted;
  } else if (mode == "readonly") {
    result = ExecutionMode::readonly;
  } else if (mode == "restricted") {
    result = ExecutionMode::restricted;
  } else {
    throw Error("server " + config.name + " has an invalid policy configuration: unknown mode " + std::string(mode) +
                    "; every operation on it is refused",
                ErrorKind::invalid_input);
  }
  check_patterns(config, "allow_patterns", config.allow_patterns);
  check_patterns(config, "deny_patterns", config.deny_patterns);
  check_guard_action(config, "guard", config.policy.guard);
  check_guard_action(config, "guard_lifecycle", config.policy.guard_lifecycle);
  check_sandbox(config);
  check_writable_roots(config);
  return result;
}

}  // namespace fernquill::config
