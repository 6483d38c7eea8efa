#include "ssh/runtime/resolve_target.h"

#include <fmt/format.h>

#include "base/error.h"
#include "ssh/runtime/record_view.h"
#include "ssh/runtime/route_selection.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

namespace {

base::Error not_found(const SshRuntime& runtime, const std::string& name) {
  if (runtime.management_mode) {
    return base::Error(fmt::format("SSH management profile not found: {}", name), base::ErrorKind::not_found);
  }
  return base::Error(fmt::format("SSH server not found: {}", name), base::ErrorKind::not_found);
}

// One hop of a managed route, both read locks held.
config::ServerConfig resolve_route_address(const SshRuntime& runtime, const routing::RouteCatalog& routes,
                                           const ServerCatalog& servers, const std::string& address) {
  auto parts = split_route_address(address);
  if (!parts) throw base::Error("invalid internal route hop", base::ErrorKind::invalid_input);
  auto route = routes.routes.find(std::string(parts->first));
  if (route == routes.routes.end()) throw base::Error("managed route no longer exists", base::ErrorKind::not_found);
  const std::uint64_t hop = parse_route_hop_number(parts->second);
  const auto& via = route->second.via;
  if (hop >= via.size()) throw base::Error("route hop is out of range", base::ErrorKind::invalid_input);
  const std::string& hop_server = via[static_cast<std::size_t>(hop)];
  if (runtime.gate->restricted()) device_access_gate_check(*runtime.gate, hop_server);

  auto target = record_view(runtime, catalog_lookup(servers, catalog_name_key(hop_server)));
  if (!target) throw base::Error("route hop server was removed", base::ErrorKind::not_found);
  target->name = address;
  target->proxy_command.reset();
  if (hop > 0) {
    target->proxy_jump = route_address(parts->first, hop - 1);
  } else {
    target->proxy_jump.reset();
  }
  return std::move(*target);
}

}  // namespace

boost::asio::awaitable<config::ServerConfig> ssh_resolve_target(const SshRuntime& runtime, std::string name) {
  caller_cell_check(*runtime.caller);
  if (runtime.gate->restricted()) device_access_gate_check(*runtime.gate, name);

  const bool route_hop = !runtime.management_mode && is_route_address(name);
  std::optional<routing::RouteSpec> selected;
  if (!runtime.management_mode && !route_hop) selected = co_await route_select_for_server(runtime, name);

  std::optional<config::ServerConfig> target;
  {
    auto routes = co_await runtime.routes->read();
    auto catalog = co_await runtime.catalog->read();
    if (route_hop) {
      target = resolve_route_address(runtime, routes.catalog(), catalog.servers(), name);
    } else {
      target = record_view(runtime, catalog_lookup(catalog.servers(), catalog_name_key(name)));
      if (!target) throw not_found(runtime, name);
      if (selected) {
        if (!selected->enabled) throw base::Error("managed route is disabled", base::ErrorKind::unsupported);
        target->proxy_command.reset();
        if (selected->via.empty()) {
          target->proxy_jump.reset();
        } else {
          target->proxy_jump = route_address(device_route_label(*selected), selected->via.size() - 1);
        }
      }
    }
    catalog.release();
    routes.release();
  }

  if (runtime.execution_routes) {
    auto direct = runtime.execution_routes->find(target->name);
    if (direct != runtime.execution_routes->end()) {
      target->host = direct->second.host;
      target->port = direct->second.port;
    }
  }
  co_return std::move(*target);
}

}  // namespace fernquill::ssh
