#pragma once

// The local network state file as the SSH layer sees it: where it is, and
// the route catalog that seeds the route runtime. The route tools' local
// authority writes the file; the SSH layer only reads it.

#include <filesystem>

#include "base/environment.h"
#include "routing/route_catalog.h"

namespace fernquill::routing {

// The network state file beside a given catalog file: the value of
// FERNQUILL_NETWORK_STATE when it is set (even to an empty value), unchanged;
// otherwise the catalog file's path with its file name replaced by
// "network.json".
std::filesystem::path network_state_path_for_catalog(const std::filesystem::path& catalog_file,
                                                     const base::Environment& env);

// The same for the local catalog file: FERNQUILL_CONFIG_PATH when set (even
// to an empty value), else ".fernquill/servers.toml" under the home
// directory.
std::filesystem::path network_state_path(const base::Environment& env);

// The route catalog of the state file: empty when the file does not exist.
// A file that cannot be read, is larger than 4194304 bytes, or does not
// parse and validate as a topology state fails with that error unchanged.
RouteCatalog network_state_load_optional(const std::filesystem::path& path);

}  // namespace fernquill::routing
