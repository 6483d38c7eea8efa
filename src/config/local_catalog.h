#pragma once

// The local server catalog: the TOML catalog file plus servers defined by
// FERNQUILL_SERVER_<NAME>_<FIELD> variables of the process environment and of
// the environment file. Nothing here writes either file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "config/raw_server_config.h"
#include "config/server_config.h"

namespace fernquill::config {

struct LocalCatalogPaths {
  std::filesystem::path catalog;                 // FERNQUILL_CONFIG_PATH, else ~/.fernquill/servers.toml
  std::optional<std::filesystem::path> env_file;  // FERNQUILL_ENV_PATH; none when unset
};

// Server name (ASCII-lower-cased) to record.
using ServerCatalog = std::map<std::string, ServerConfig, std::less<>>;
// Key to value, the FERNQUILL_SERVER_* variables of one load.
using ServerEnvMap = std::map<std::string, std::string, std::less<>>;

// Upper bounds of the files read by a load, checked before allocation.
inline constexpr std::size_t kCatalogFileLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kEnvFileLimit = 4 * 1024 * 1024;

LocalCatalogPaths local_catalog_paths(const base::Environment& env);

// Reads both files and the environment afresh; returns the whole catalog or
// the first error (never a partial catalog).
ServerCatalog local_catalog_load(const LocalCatalogPaths& paths, const base::Environment& env);

// Builds and checks one record; an unusable policy or a restricted server
// without allow patterns is logged and kept. Fails only when the record
// cannot be built.
ServerConfig load_catalog_server(std::string name, RawServerConfig raw, std::string source);

std::optional<std::string> env_server_value(const ServerEnvMap& vars, std::string_view prefix, std::string_view field);

}  // namespace fernquill::config
