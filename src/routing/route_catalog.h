#pragma once

// The route catalog: the one topology document of a network authority, with
// its routes, registered devices, route resources, owned node permissions,
// revoked peer keys, latest resource observations and revision.
//
// Routes and revoked keys are held as records. Devices, resources, owned
// permissions and observations are carried as the JSON values that were read
// (each still a record object of its own kind), so that a catalog read and
// written back keeps them whole.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "routing/record_json.h"
#include "routing/route_spec.h"

namespace fernquill::routing {

struct RouteCatalog {
  std::map<std::string, Json> observed;  // resource ID -> latest observation
  std::map<std::string, std::vector<std::string>> revoked;  // device ID -> revoked peer keys (OpenSSH text)
  std::vector<Json> owned;  // node permissions owned by routes, in stored order
  std::uint64_t revision = 0;
  std::map<std::string, RouteSpec> routes;  // route key -> route
  std::map<std::string, Json> devices;  // device ID -> device
  std::map<std::string, Json> resources;  // resource ID -> resource

  bool operator==(const RouteCatalog&) const = default;
};

// Reads a catalog object: undeclared members are refused, then a missing
// `revision`, then a missing `routes`; absent maps and lists are empty. Null
// is not accepted for any member.
RouteCatalog deserialize_route_catalog(const Json& value);
// The same from JSON text, where a member given twice is refused and a key
// repeated within one of the maps keeps the later entry.
RouteCatalog deserialize_route_catalog_text(std::string_view text);

// All seven members in declaration order, maps in ascending key order.
Json serialize_route_catalog(const RouteCatalog& catalog);
std::string serialize_route_catalog_text(const RouteCatalog& catalog);

}  // namespace fernquill::routing
