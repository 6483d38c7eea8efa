#include "ssh/runtime/route_selection.h"

#include "base/error.h"
#include "base/text.h"
#include "ssh/runtime/runtime.h"
#include "ssh/runtime/server_catalog.h"

namespace fernquill::ssh {

std::vector<routing::RouteSpec> routes_for_server(const std::map<std::string, routing::RouteSpec>& routes,
                                                  std::string_view server) {
  std::vector<routing::RouteSpec> out;
  for (const auto& [key, route] : routes) {
    if (base::ascii_lower(base::trim_whitespace(route.server)) == server) out.push_back(route);
  }
  return out;
}

boost::asio::awaitable<std::optional<routing::RouteSpec>> route_select_for_server(const SshRuntime& runtime,
                                                                                  std::string server) {
  // Folded like a catalog lookup, so that a name resolves to the server and
  // to that server's routes alike.
  const std::string wanted = catalog_name_key(server);
  std::vector<routing::RouteSpec> candidates;
  {
    auto routes = co_await runtime.routes->read();
    candidates = routes_for_server(routes.catalog().routes, wanted);
  }
  std::optional<routing::RouteSpec> chosen;
  std::optional<routing::RouteSpec> fallback;
  for (auto& route : candidates) {
    if (!route.sourceDevice) {
      fallback = std::move(route);
      continue;
    }
    auto device = runtime.local_nodes ? runtime.local_nodes->configured_device(route.sourceInstance) : std::nullopt;
    if (!device || *device != *route.sourceDevice) continue;
    if (chosen) {
      throw base::Error("multiple local device routes match this server; retain one active source route",
                        base::ErrorKind::invalid_data);
    }
    chosen = std::move(route);
  }
  if (chosen) co_return chosen;
  co_return fallback;
}

std::optional<nlohmann::json> ingress_device_lookup(const SshRuntime& runtime, const routing::RouteSpec& route) {
  if (!runtime.ingress) return std::nullopt;
  return runtime.ingress->lookup(device_route_label(route));
}

}  // namespace fernquill::ssh
