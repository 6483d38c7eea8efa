#include "routing/topology_state.h"

#include <array>
#include <cerrno>
#include <optional>

#include <sys/stat.h>

#include "base/error.h"
#include "path/owned_file.h"
#include "routing/route_json_text.h"
#include "routing/route_spec_validation.h"

namespace fernquill::routing {
namespace {

constexpr std::array<std::string_view, 4> kMembers = {"catalog", "plans", "applied", "receipts"};
constexpr std::size_t kMaxDevices = 256;
constexpr std::size_t kMaxResources = 1024;

Json carried(const Json& value) { return value; }

// Reads one member value by its position in the declaration.
void read_member(State& out, std::size_t index, const Json& value) {
  switch (index) {
    case 0: out.catalog = deserialize_route_catalog(value); break;
    case 1: out.plans = read_map<Json>(value, carried); break;
    case 2: out.applied = read_map<std::uint64_t>(value, read_value<std::uint64_t>); break;
    default: out.receipts = read_map<Json>(value, carried); break;
  }
}

State read_state(const Json& value) {
  State out;
  if (value.is_array()) {
    if (value.size() != kMembers.size()) {
      throw base::Error("invalid length " + std::to_string(value.size()) + ", expected 4 elements",
                        base::ErrorKind::invalid_data);
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) read_member(out, i, value[i]);
    return out;
  }
  const Json& object = expect_object(value);
  std::array<bool, 4> seen{};
  for (const auto& [name, member] : object.items()) {
    const std::size_t index = declared_member_index(name, kMembers);
    read_member(out, index, member);
    seen[index] = true;
  }
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    if (!seen[i]) throw_missing_field(kMembers[i]);
  }
  return out;
}

// The maps of a state document: its `plans`, `applied` and `receipts`, and
// the maps of its catalog.
bool is_state_map_place(const JsonPath& path) {
  if (path.empty()) return false;
  const auto& first = path.front();
  const bool catalog = first.is_member("catalog") || (first.is_index && first.index == 0);
  if (catalog) return is_route_catalog_map_place(path, 1);
  if (path.size() != 1) return false;
  if (first.is_index) return first.index >= 1 && first.index <= 3;
  return first.key == "plans" || first.key == "applied" || first.key == "receipts";
}

}  // namespace

State read_topology_state_text(std::string_view text) {
  return read_state(parse_route_json_text(text, is_state_map_place));
}

LoadedState load_topology_state(const std::filesystem::path& path) {
  path::check_no_nul(path);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return LoadedState{};
    throw base::Error::from_errno(errno);
  }
  LoadedState out;
  out.bytes = path::state_file_read_bounded(path, kTopologyStateLimit);
  out.state = read_topology_state_text(out.bytes);
  validate_topology_state(out.state.catalog);
  return out;
}

void validate_topology_state(const RouteCatalog& catalog) {
  for (const auto& [key, route] : catalog.routes) validate_route_spec(route);
  if (catalog.devices.size() > kMaxDevices || catalog.resources.size() > kMaxResources) {
    throw base::Error("network topology limit exceeded", base::ErrorKind::invalid_data);
  }
}

}  // namespace fernquill::routing
