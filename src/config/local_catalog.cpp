#include "config/local_catalog.h"

#include <charconv>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.h"
#include "base/log.h"
#include "base/secret.h"
#include "base/text.h"
#include "config/catalog_file.h"
#include "config/catalog_rules.h"
#include "config/env_file.h"
#include "path/home.h"
#include "path/owned_file.h"

namespace fernquill::config {
namespace {

using base::Error;
using base::ErrorKind;

constexpr std::string_view kLogTarget = "fernquill::config::source";
constexpr std::string_view kServerPrefix = "FERNQUILL_SERVER_";
constexpr std::string_view kHostSuffix = "_HOST";

bool metadata_readable(const std::filesystem::path& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

// Text that may hold secrets is wiped once parsed.
struct WipedText {
  std::string text;
  ~WipedText() { base::wipe_memory(text.data(), text.capacity()); }
};

void load_catalog_file(const std::filesystem::path& path, ServerCatalog& catalog) {
  if (!metadata_readable(path)) return;
  WipedText contents;
  try {
    contents.text = path::state_file_read_bounded(path, kCatalogFileLimit);
  } catch (Error& error) {
    throw Error::wrap("reading SSH configuration " + path.string(), std::move(error));
  }
  if (!base::is_valid_utf8(contents.text)) {
    throw Error::wrap("reading SSH configuration " + path.string(),
                      Error("stream did not contain valid UTF-8", ErrorKind::invalid_data));
  }
  for (auto& [name, raw] : parse_catalog_file(contents.text)) {
    std::string key = base::ascii_lower(name);
    ServerConfig record = load_catalog_server(key, std::move(raw), "toml");
    catalog.insert_or_assign(std::move(key), std::move(record));
  }
}

void read_env_file(const std::filesystem::path& path, const base::Environment& env, ServerEnvMap& vars) {
  if (!metadata_readable(path)) return;
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error::wrap("reading SSH environment file", Error::from_errno(errno));
  WipedText contents;
  try {
    contents.text = path::read_fd_bounded(fd, path, kEnvFileLimit);
  } catch (const Error&) {
    throw Error("invalid SSH environment file; contents withheld", ErrorKind::invalid_data);
  }
  EnvEntries entries;
  try {
    if (!base::is_valid_utf8(contents.text)) throw Error("not UTF-8");
    entries = parse_env_file(contents.text, env);
  } catch (const Error&) {
    throw Error("invalid SSH environment file; contents withheld", ErrorKind::invalid_data);
  }
  for (auto& [key, value] : entries) {
    vars.try_emplace(std::move(key), std::move(value));  // earlier definitions win
    base::wipe_memory(value.data(), value.capacity());
  }
}

std::optional<std::uint16_t> parse_port(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return port;
}

std::optional<base::SecretString> secret_value(const ServerEnvMap& vars, std::string_view prefix,
                                               std::string_view field) {
  auto value = env_server_value(vars, prefix, field);
  if (!value) return std::nullopt;
  return base::SecretString(std::move(*value));
}

RawServerConfig raw_from_environment(const ServerEnvMap& vars, std::string_view prefix) {
  RawServerConfig raw;
  raw.host = env_server_value(vars, prefix, "HOST");
  raw.user = env_server_value(vars, prefix, "USER");
  raw.password = secret_value(vars, prefix, "PASSWORD");
  raw.key_path = env_server_value(vars, prefix, "KEYPATH");
  raw.passphrase = secret_value(vars, prefix, "PASSPHRASE");
  raw.port = parse_port(env_server_value(vars, prefix, "PORT"));
  raw.default_dir = env_server_value(vars, prefix, "DEFAULT_DIR");
  raw.sudo_password = secret_value(vars, prefix, "SUDO_PASSWORD");
  raw.description = env_server_value(vars, prefix, "DESCRIPTION");
  raw.platform = env_server_value(vars, prefix, "PLATFORM");
  raw.proxy_jump = env_server_value(vars, prefix, "PROXYJUMP");
  raw.proxy_command = env_server_value(vars, prefix, "PROXYCOMMAND");
  raw.mode = env_server_value(vars, prefix, "MODE");
  if (auto text = env_server_value(vars, prefix, "ALLOW_PATTERNS")) raw.allow_patterns = std::move(*text);
  if (auto text = env_server_value(vars, prefix, "DENY_PATTERNS")) raw.deny_patterns = std::move(*text);
  raw.audit_log = env_server_value(vars, prefix, "AUDIT_LOG");
  return raw;
}

void load_environment_servers(const ServerEnvMap& vars, ServerCatalog& catalog) {
  for (const auto& [key, value] : vars) {
    if (key.size() < 22 || !key.starts_with(kServerPrefix) || !key.ends_with(kHostSuffix)) continue;
    const std::string_view name =
        std::string_view(key).substr(kServerPrefix.size(), key.size() - kServerPrefix.size() - kHostSuffix.size());
    if (name.empty() || base::is_blank(value)) continue;
    const std::string_view prefix = std::string_view(key).substr(0, key.size() - kHostSuffix.size());
    std::string server = base::ascii_lower(name);
    ServerConfig record = load_catalog_server(server, raw_from_environment(vars, prefix), "env");
    catalog.insert_or_assign(std::move(server), std::move(record));
  }
}

}  // namespace

LocalCatalogPaths local_catalog_paths(const base::Environment& env) {
  LocalCatalogPaths paths;
  if (auto configured = env.get("FERNQUILL_CONFIG_PATH")) {
    paths.catalog = *configured;
  } else {
    paths.catalog = path::user_home_dir(".fernquill/servers.toml", env);
  }
  // Without FERNQUILL_ENV_PATH no environment file is read: a ".env" in
  // whatever directory the program happens to start in must not be able to
  // define or redefine servers.
  if (auto env_path = env.get("FERNQUILL_ENV_PATH")) paths.env_file = *env_path;
  return paths;
}

ServerCatalog local_catalog_load(const LocalCatalogPaths& paths, const base::Environment& env) {
  ServerCatalog catalog;
  load_catalog_file(paths.catalog, catalog);

  ServerEnvMap vars;
  for (const auto& [key, value] : env.vars()) {
    if (key.starts_with(kServerPrefix)) vars.emplace(key, value);
  }
  if (paths.env_file) read_env_file(*paths.env_file, env, vars);
  load_environment_servers(vars, catalog);
  for (auto& [key, value] : vars) base::wipe_memory(value.data(), value.capacity());
  return catalog;
}

ServerConfig load_catalog_server(std::string name, RawServerConfig raw, std::string source) {
  ServerConfig record = catalog_manage_server_apply(std::move(name), std::move(raw), std::move(source));
  try {
    validate_server_entry(record, record.mode);
    if (record.mode == "restricted" && record.allow_patterns.empty()) {
      log::warn(kLogTarget, "restricted server has no allow_patterns; all command execution will be refused",
                {{"server", record.name}});
    }
  } catch (const Error& error) {
    log::warn(kLogTarget, "SSH server loaded with an unusable policy", {{"error", error.message()}});
  }
  return record;
}

std::optional<std::string> env_server_value(const ServerEnvMap& vars, std::string_view prefix,
                                            std::string_view field) {
  std::string key(prefix);
  key += '_';
  key += field;
  const auto it = vars.find(key);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

}  // namespace fernquill::config
