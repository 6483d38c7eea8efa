#pragma once

// The local topology state of a device without a center, kept in its network
// state file: the route catalog, the saved route plans, the committed plans
// with the catalog revision each commit produced, and the apply receipts.
//
// This is the reading side only. Plans and receipts are carried as the JSON
// values that were read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "routing/record_json.h"
#include "routing/route_catalog.h"

namespace fernquill::routing {

// Bytes read from a state file at most; a larger file is refused.
inline constexpr std::size_t kTopologyStateLimit = 4194304;

struct State {
  RouteCatalog catalog;
  std::map<std::string, Json> plans;  // plan ID -> saved route plan
  std::map<std::string, std::uint64_t> applied;  // plan ID -> catalog revision of its commit
  std::map<std::string, Json> receipts;  // plan ID -> apply receipt

  bool operator==(const State&) const = default;
};

struct LoadedState {
  State state;
  std::string bytes;  // exactly what was read; empty when the file did not exist
};

// Reads the state from JSON text: an object with the four members `catalog`,
// `plans`, `applied` and `receipts`, all required, or an array of exactly
// those four values in that order. White space around the value is allowed.
State read_topology_state_text(std::string_view text);

// Loads the state file. A file that does not exist gives the empty state and
// no bytes; any other failure to take its status is returned. The file is
// read with a bound of 4194304 bytes, parsed, and checked with
// validate_topology_state.
LoadedState load_topology_state(const std::filesystem::path& path);

// Checks a catalog before it is used or stored: each route in key order with
// validate_route_spec, then the limits of 256 devices and 1024 resources
// ("network topology limit exceeded"). The device and resource records are
// carried unread here and are not checked.
void validate_topology_state(const RouteCatalog& catalog);

}  // namespace fernquill::routing
