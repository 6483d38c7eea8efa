#include "routing/route_spec_validation.h"

#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "routing/socket_address.h"
#include "routing/unicode_text.h"
#include "routing/uuid_text.h"

namespace fernquill::routing {
namespace {

constexpr std::size_t kMaxHops = 8;
constexpr std::size_t kMaxResources = 32;
constexpr std::uint64_t kMinP2pTimeoutMs = 100;
constexpr std::uint64_t kMaxP2pTimeoutMs = 120000;
constexpr std::string_view kRoutePrefix = "@route/";
constexpr std::string_view kDevicePrefix = "@device/";

[[noreturn]] void fail(std::string message) { throw base::Error(std::move(message), base::ErrorKind::invalid_data); }

void check_endpoint(const SocketAddress& endpoint) {
  if (is_unspecified(endpoint) || is_multicast(endpoint) || endpoint.port == 0) {
    fail("invalid endpoint: " + socket_address_text(endpoint));
  }
}

void check_ingress(const Ingress& ingress) {
  if (const auto* native = std::get_if<Ingress::Native>(&ingress.value)) {
    check_endpoint(native->gateway);
    check_endpoint(native->target);
    return;
  }
  const auto& p2p = std::get<Ingress::P2p>(ingress.value);
  if (p2p.timeout_ms < kMinP2pTimeoutMs || p2p.timeout_ms > kMaxP2pTimeoutMs) {
    fail("P2P timeout must be 100..120000 milliseconds");
  }
  check_endpoint(p2p.target);
}

void check_hops(const RouteSpec& route) {
  static constexpr std::string_view kLoop = "route contains an empty, reserved or repeated server; loops are forbidden";
  std::set<std::string> seen;
  seen.insert(unicode_lower(route.server));
  for (const auto& hop : route.via) {
    if (is_unicode_blank(hop) || hop.starts_with(kRoutePrefix)) fail(std::string(kLoop));
    if (!seen.insert(unicode_lower(hop)).second) fail(std::string(kLoop));
  }
}

}  // namespace

void validate_route_spec(const RouteSpec& route) {
  if (is_unicode_blank(route.server) || route.server.starts_with(kRoutePrefix) ||
      route.server.starts_with(kDevicePrefix)) {
    fail("route target must be a catalog server name");
  }
  if (route.via.size() > kMaxHops) fail("at most 8 explicit SSH hops are supported");
  if (route.resources.size() > kMaxResources) fail("route resource limit exceeded");
  if (!route.sourceDevice) {
    if (route.ingress) fail("native/P2P ingress must name its initiating device");
  } else {
    parse_uuid_text(*route.sourceDevice);
    if (route.ingress) check_ingress(*route.ingress);
  }
  check_hops(route);
}

}  // namespace fernquill::routing
