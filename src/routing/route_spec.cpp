#include "routing/route_spec.h"

#include <array>

namespace fernquill::routing {
namespace {

constexpr std::array<std::string_view, 8> kMembers = {"server",         "via",     "description", "sourceDevice",
                                                      "sourceInstance", "ingress", "resources",   "enabled"};

std::optional<std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_value<std::string>(value);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json route_spec_serialize(const RouteSpec& route) {
  Json out = Json::object();
  out["server"] = route.server;
  out["via"] = route.via;
  out["description"] = route.description;
  out["sourceDevice"] = optional_text(route.sourceDevice);
  out["sourceInstance"] = optional_text(route.sourceInstance);
  out["ingress"] = route.ingress ? write_ingress(*route.ingress) : Json(nullptr);
  out["resources"] = route.resources;
  out["enabled"] = route.enabled;
  return out;
}

RouteSpec route_spec_deserialize(const Json& value) {
  const Json& object = expect_object(value);
  RouteSpec out;
  std::optional<std::string> server;
  std::optional<std::vector<std::string>> via;
  for (const auto& [name, member] : object.items()) {
    switch (declared_member_index(name, kMembers)) {
      case 0: server = read_value<std::string>(member); break;
      case 1: via = read_value<std::vector<std::string>>(member); break;
      case 2: out.description = read_value<std::string>(member); break;
      case 3: out.sourceDevice = read_optional_text(member); break;
      case 4: out.sourceInstance = read_optional_text(member); break;
      case 5:
        if (member.is_null()) {
          out.ingress.reset();
        } else {
          out.ingress = read_ingress(member);
        }
        break;
      case 6: out.resources = read_value<std::vector<std::string>>(member); break;
      default: out.enabled = read_value<bool>(member); break;
    }
  }
  if (!server) throw_missing_field("server");
  if (!via) throw_missing_field("via");
  out.server = std::move(*server);
  out.via = std::move(*via);
  return out;
}

}  // namespace fernquill::routing
