#include "routing/network_state.h"

#include "path/home.h"
#include "routing/topology_state.h"

namespace fernquill::routing {

std::filesystem::path network_state_path_for_catalog(const std::filesystem::path& catalog_file,
                                                     const base::Environment& env) {
  if (auto explicit_path = env.get("FERNQUILL_NETWORK_STATE")) return std::filesystem::path(*explicit_path);
  std::filesystem::path out = catalog_file;
  out.replace_filename("network.json");
  return out;
}

std::filesystem::path network_state_path(const base::Environment& env) {
  std::filesystem::path catalog_file;
  if (auto configured = env.get("FERNQUILL_CONFIG_PATH")) {
    catalog_file = *configured;
  } else {
    catalog_file = path::user_home_dir(".fernquill/servers.toml", env);
  }
  return network_state_path_for_catalog(catalog_file, env);
}

RouteCatalog network_state_load_optional(const std::filesystem::path& path) {
  return load_topology_state(path).state.catalog;
}

}  // namespace fernquill::routing
