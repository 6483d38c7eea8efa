#pragma once

// Parsing the JSON text of route records. A member given twice in a record
// object is refused ("duplicate field `{}`"), while in the objects that hold
// keyed maps of records a repeated key keeps the later entry. The caller
// says which objects are maps by their place in the document.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "routing/record_json.h"

namespace fernquill::routing {

// One step from a container to a member: an object member's name or an
// array element's position.
struct JsonPathStep {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;

  bool is_member(std::string_view name) const noexcept { return !is_index && key == name; }
};

using JsonPath = std::vector<JsonPathStep>;

// Answers whether the object at the given place is a keyed map.
using MapPlacePredicate = std::function<bool(const JsonPath&)>;

// Parses one JSON document (white space around it allowed). Syntax faults
// give "invalid JSON at byte {}"; nesting deeper than `max_depth` is refused.
Json parse_route_json_text(std::string_view text, const MapPlacePredicate& is_map, std::size_t max_depth = 128);

// Whether `path`, after the steps in `prefix`, names a map member of a route
// catalog (`observed`, `revoked`, `routes`, `devices`, `resources`).
bool is_route_catalog_map_place(const JsonPath& path, std::size_t prefix);

}  // namespace fernquill::routing
