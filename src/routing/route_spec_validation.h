#pragma once

#include "routing/route_spec.h"

namespace fernquill::routing {

// Whether one route definition is well formed on its own: a plain target
// name, at most 8 hops, at most 32 resources, a UUID starting device when
// there is an ingress, usable ingress endpoints and no blank, reserved or
// repeated hop. Throws an invalid_data error carrying the first failure's
// sentence; never looks at the catalog, the devices or the resources.
void validate_route_spec(const RouteSpec& route);

}  // namespace fernquill::routing
