#pragma once

// A route definition: how one catalog server is reached. The same JSON form
// is used wherever a route is stored or sent (route catalogs, plans, cluster
// candidate paths, network-control requests and answers).

#include <optional>
#include <string>
#include <vector>

#include "routing/ingress.h"
#include "routing/record_json.h"

namespace fernquill::routing {

struct RouteSpec {
  std::string server;  // the catalog server the route reaches
  std::vector<std::string> via;  // explicit SSH hops, first hop first
  std::string description;
  std::optional<std::string> sourceDevice;  // device ID (UUID text) the route starts on
  std::optional<std::string> sourceInstance;
  std::optional<Ingress> ingress;
  std::vector<std::string> resources;  // IDs of route resources the route depends on
  bool enabled = true;

  bool operator==(const RouteSpec&) const = default;
};

// Writes all eight members in declaration order; absent optional values are
// written as null.
Json route_spec_serialize(const RouteSpec& route);

// Reads a route object strictly: undeclared members are refused ("unknown
// field `{}`, expected ..."), then a missing `server` or `via` ("missing
// field `{}`"); absent optional members take their defaults. Limits are not
// applied here (see validate_route_spec).
RouteSpec route_spec_deserialize(const Json& value);

}  // namespace fernquill::routing
