#pragma once

#include "tools/schema_fragments.h"

// Schema fragments of the route tools' arguments. They belong with the route
// records and move there once the route tools exist.
namespace fernquill::tools {

// The `ingress` of a route: null, a peer-to-peer ingress or a native ingress.
Json route_ingress_schema();

// The `resources` of ssh_route_plan: exact replacements of node-owned
// resources (node runtimes, reverse links, forwards, external services).
Json route_resources_schema();

}  // namespace fernquill::tools
