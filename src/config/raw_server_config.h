#pragma once

// The file form of one server: a table of the local catalog file (or the
// same members built from environment variables). Alias keys are kept apart
// here and resolved by catalog_manage_server_apply.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/secret.h"
#include "config/execution_policy.h"

namespace fernquill::config {

// A list of patterns, or one text that is split at ";" when the record is
// built.
using PatternValue = std::variant<std::vector<std::string>, std::string>;

struct RawServerConfig {
  std::optional<std::string> host;
  std::optional<std::string> user;
  std::optional<std::string> username;
  std::optional<base::SecretString> password;
  std::optional<std::string> key_path;
  std::optional<std::string> keypath;
  std::optional<std::string> ssh_key;
  std::optional<base::SecretString> passphrase;
  std::optional<std::uint16_t> port;
  std::optional<std::string> default_dir;
  std::optional<std::string> default_directory;
  std::optional<std::string> cwd;
  std::optional<base::SecretString> sudo_password;
  std::optional<std::string> description;
  std::optional<std::string> platform;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  std::optional<std::string> proxycommand;
  std::optional<std::string> mode;
  PatternValue allow_patterns = std::vector<std::string>{};
  PatternValue deny_patterns = std::vector<std::string>{};
  std::optional<std::string> audit_log;
  ExecutionPolicy policy;
};

}  // namespace fernquill::config
