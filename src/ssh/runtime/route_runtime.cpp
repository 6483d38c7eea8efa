#include "ssh/runtime/route_runtime.h"

#include <algorithm>
#include <limits>
#include <set>
#include <span>

#include <fmt/format.h>

#include "base/error.h"
#include "routing/route_spec_validation.h"
#include "ssh/runtime/connection_retirement.h"
#include "ssh/runtime/record_view.h"
#include "ssh/runtime/resolve_target.h"
#include "ssh/runtime/route_selection.h"
#include "ssh/runtime/runtime.h"
#include "ssh/runtime/server_catalog.h"
#include "ssh/runtime/sha256.h"

namespace fernquill::ssh {

routing::RouteCatalog RouteRuntimeCell::Writer::replace(routing::RouteCatalog next) noexcept {
  routing::RouteCatalog previous = std::move(*catalog_);
  *catalog_ = std::move(next);
  return previous;
}

boost::asio::awaitable<RouteRuntimeCell::Reader> RouteRuntimeCell::read() {
  auto guard = co_await lock_.read();
  co_return Reader(std::move(guard), catalog_);
}

boost::asio::awaitable<RouteRuntimeCell::Writer> RouteRuntimeCell::write() {
  auto guard = co_await lock_.write();
  co_return Writer(std::move(guard), catalog_);
}

std::string device_route_label(const routing::RouteSpec& route) {
  if (!route.sourceDevice) return route.server;
  return fmt::format("@device/{}/{}", *route.sourceDevice, route.server);
}

std::string route_address(std::string_view label, std::uint64_t hop) {
  return fmt::format("{}{}/{}", kRouteAddressPrefix, label, hop);
}

bool is_route_address(std::string_view name) noexcept { return name.starts_with(kRouteAddressPrefix); }

std::optional<std::pair<std::string_view, std::string_view>> split_route_address(std::string_view name) noexcept {
  std::string_view rest = name.substr(kRouteAddressPrefix.size());
  auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, slash), rest.substr(slash + 1)};
}

std::uint64_t parse_route_hop_number(std::string_view text) {
  if (text.empty()) throw base::Error("cannot parse integer from empty string", base::ErrorKind::invalid_input);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) throw base::Error("invalid digit found in string", base::ErrorKind::invalid_input);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw base::Error("invalid digit found in string", base::ErrorKind::invalid_input);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      throw base::Error("number too large to fit in target type", base::ErrorKind::invalid_input);
    }
    value = value * 10 + digit;
  }
  return value;
}

boost::asio::awaitable<routing::RouteCatalog> route_runtime_snapshot(const SshRuntime& runtime) {
  auto routes = co_await runtime.routes->read();
  co_return routes.catalog();
}

RouteRuntimeChange route_runtime_changes(const routing::RouteCatalog& before, const routing::RouteCatalog& after) {
  RouteRuntimeChange change;
  if (before == after) return change;
  change.installed = true;
  auto note = [&](const routing::RouteSpec& route) {
    change.affected_servers.insert(catalog_name_key(route.server));
  };
  for (const auto& [label, route] : after.routes) {
    auto old = before.routes.find(label);
    if (old == before.routes.end() || !(old->second == route)) note(route);
  }
  for (const auto& [label, route] : before.routes) {
    if (after.routes.find(label) == after.routes.end()) note(route);
  }
  change.paths_changed = before.routes != after.routes || before.devices != after.devices;
  return change;
}

boost::asio::awaitable<RouteRuntimeChange> route_runtime_replace(const SshRuntime& runtime,
                                                                 routing::RouteCatalog next) {
  RouteRuntimeChange change;
  {
    auto routes = co_await runtime.routes->write();
    change = route_runtime_changes(routes.catalog(), next);
    if (!change.installed) co_return change;
    routes.replace(std::move(next));
  }
  if (change.paths_changed) co_await retire_routed_connections(runtime);
  if (!change.affected_servers.empty()) {
    co_await retire_server_connections_main(
        runtime, std::vector<std::string>(change.affected_servers.begin(), change.affected_servers.end()));
  }
  co_return change;
}

std::string route_hop_server_name_in(const routing::RouteCatalog& routes, std::string_view name) {
  if (!is_route_address(name)) return std::string(name);
  auto parts = split_route_address(name);
  if (!parts) return std::string(name);
  std::uint64_t hop = 0;
  try {
    hop = parse_route_hop_number(parts->second);
  } catch (const base::Error&) {
    return std::string(name);
  }
  auto route = routes.routes.find(std::string(parts->first));
  if (route == routes.routes.end() || hop >= route->second.via.size()) return std::string(name);
  return route->second.via[static_cast<std::size_t>(hop)];
}

boost::asio::awaitable<std::string> route_hop_server_name(const SshRuntime& runtime, std::string name) {
  if (!is_route_address(name)) co_return name;
  auto routes = co_await runtime.routes->read();
  co_return route_hop_server_name_in(routes.catalog(), name);
}

namespace {

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Members sorted by name (nlohmann::json keeps its objects sorted).
nlohmann::json route_target_object(const config::ServerConfig& record) {
  nlohmann::json out = nlohmann::json::object();
  out["allow"] = record.allow_patterns;
  out["deny"] = record.deny_patterns;
  if (!record.policy.is_default()) {
    out["executionPolicy"] = {
        {"guard", record.policy.guard},
        {"guard_lifecycle", record.policy.guard_lifecycle},
        {"sandbox", record.policy.sandbox},
        {"sandbox_writable_roots", record.policy.sandbox_writable_roots},
    };
  }
  out["host"] = record.host;
  out["mode"] = record.mode;
  out["name"] = record.name;
  out["port"] = record.port;
  out["proxyJump"] = optional_text(record.proxy_jump);
  out["user"] = optional_text(record.user);
  return out;
}

}  // namespace

boost::asio::awaitable<std::string> route_targets_digest(const SshRuntime& runtime, routing::RouteSpec route) {
  routing::validate_route_spec(route);
  std::string stream;
  {
    auto catalog = co_await runtime.catalog->read();
    std::vector<const std::string*> names{&route.server};
    for (const auto& hop : route.via) names.push_back(&hop);
    for (const std::string* name : names) {
      const auto* record = catalog_lookup(catalog.servers(), catalog_name_key(*name));
      auto copy = record ? adjusted_record_copy(runtime, *record) : std::nullopt;
      if (!copy) {
        throw base::Error(fmt::format("SSH server not found: {}; use ssh_list_servers", *name),
                          base::ErrorKind::not_found);
      }
      stream += route_target_object(*copy).dump();
    }
  }
  auto digest = sha256_digest(std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
  co_return lower_hex(digest);
}

namespace {

inline constexpr std::size_t kMaxRouteNames = 16;
inline constexpr std::string_view kObservationNote =
    "endpoint addresses are interpreted by the previous hop; only observed records claim runtime state";

nlohmann::json sorted_json(const routing::Json& value) { return nlohmann::json::parse(value.dump()); }

nlohmann::json observed_json(const SshRuntime& runtime, const std::optional<routing::RouteSpec>& route) {
  if (!route) return nullptr;
  auto observed = ingress_device_lookup(runtime, *route);
  return observed ? *observed : nlohmann::json(nullptr);
}

}  // namespace

boost::asio::awaitable<nlohmann::json> route_path_view(const SshRuntime& runtime, std::string server) {
  auto route = co_await route_select_for_server(runtime, server);
  if (route && !route->enabled) {
    nlohmann::json out = nlohmann::json::object();
    out["server"] = server;
    out["desired"] = sorted_json(routing::route_spec_serialize(*route));
    out["enabled"] = false;
    out["observed"] = observed_json(runtime, route);
    co_return out;
  }

  nlohmann::json hops = nlohmann::json::array();
  std::set<std::string> visited;
  std::optional<std::string> current = server;
  while (current) {
    if (!visited.insert(*current).second || visited.size() > kMaxRouteNames) {
      throw base::Error("SSH route cycle or hop limit exceeded", base::ErrorKind::invalid_data);
    }
    auto target = co_await ssh_resolve_target(runtime, *current);
    nlohmann::json hop = nlohmann::json::object();
    hop["server"] = co_await route_hop_server_name(runtime, *current);
    hop["host"] = target.host;
    hop["port"] = target.port;
    hop["addressScope"] = target.proxy_jump ? *target.proxy_jump : std::string("this-device");
    hop["mode"] = target.mode;
    hop["proxyJump"] = nullptr;
    if (target.proxy_jump) hop["proxyJump"] = co_await route_hop_server_name(runtime, *target.proxy_jump);
    hop["hasProxyCommand"] = target.proxy_command.has_value();
    hops.push_back(std::move(hop));
    current = target.proxy_jump;
  }
  std::reverse(hops.begin(), hops.end());

  auto desired = co_await route_select_for_server(runtime, server);
  nlohmann::json out = nlohmann::json::object();
  out["server"] = server;
  out["hops"] = std::move(hops);
  out["desired"] = desired ? sorted_json(routing::route_spec_serialize(*desired)) : nlohmann::json(nullptr);
  out["observed"] = observed_json(runtime, desired);
  out["observation"] = kObservationNote;
  co_return out;
}

}  // namespace fernquill::ssh
