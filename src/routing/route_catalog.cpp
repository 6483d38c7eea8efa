#include "routing/route_catalog.h"

#include <array>
#include <optional>

#include "routing/route_json_text.h"

namespace fernquill::routing {
namespace {

constexpr std::array<std::string_view, 7> kMembers = {"observed", "revoked", "owned",    "revision",
                                                      "routes",   "devices", "resources"};

template <typename T, typename Writer>
Json write_map(const std::map<std::string, T>& map, Writer&& write_entry) {
  // Keys come unique and in order from the map; append without lookups.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, entry] : map) members.emplace_back(key, write_entry(entry));
  return out;
}

Json carried(const Json& value) { return value; }

}  // namespace

RouteCatalog deserialize_route_catalog(const Json& value) {
  const Json& object = expect_object(value);
  RouteCatalog out;
  std::optional<std::uint64_t> revision;
  std::optional<std::map<std::string, RouteSpec>> routes;
  for (const auto& [name, member] : object.items()) {
    switch (declared_member_index(name, kMembers)) {
      case 0: out.observed = read_map<Json>(member, carried); break;
      case 1: out.revoked = read_map<std::vector<std::string>>(member, read_value<std::vector<std::string>>); break;
      case 2: {
        if (!member.is_array()) base::throw_invalid_type(base::json_type_name(member), "a sequence");
        out.owned.assign(member.begin(), member.end());
        break;
      }
      case 3: revision = read_value<std::uint64_t>(member); break;
      case 4: routes = read_map<RouteSpec>(member, route_spec_deserialize); break;
      case 5: out.devices = read_map<Json>(member, carried); break;
      default: out.resources = read_map<Json>(member, carried); break;
    }
  }
  if (!revision) throw_missing_field("revision");
  if (!routes) throw_missing_field("routes");
  out.revision = *revision;
  out.routes = std::move(*routes);
  return out;
}

RouteCatalog deserialize_route_catalog_text(std::string_view text) {
  const auto is_map = [](const JsonPath& path) { return is_route_catalog_map_place(path, 0); };
  return deserialize_route_catalog(parse_route_json_text(text, is_map));
}

Json serialize_route_catalog(const RouteCatalog& catalog) {
  Json out = Json::object();
  out["observed"] = write_map(catalog.observed, carried);
  out["revoked"] = write_map(catalog.revoked, [](const std::vector<std::string>& keys) { return Json(keys); });
  out["owned"] = Json(catalog.owned);
  out["revision"] = catalog.revision;
  out["routes"] = write_map(catalog.routes, route_spec_serialize);
  out["devices"] = write_map(catalog.devices, carried);
  out["resources"] = write_map(catalog.resources, carried);
  return out;
}

std::string serialize_route_catalog_text(const RouteCatalog& catalog) {
  return compact_json_text(serialize_route_catalog(catalog));
}

}  // namespace fernquill::routing
