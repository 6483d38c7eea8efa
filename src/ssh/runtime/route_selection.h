#pragma once

// Which managed route, if any, is the active one for a server on this
// device: a route that starts on one of this device's local nodes wins, else
// a route without a source device, else none (the server is reached by its
// own configured path).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "routing/route_spec.h"

namespace fernquill::ssh {

struct SshRuntime;

// Copies of the routes, in key order, whose server (trimmed, ASCII letters
// lower-cased) equals `server` byte for byte.
std::vector<routing::RouteSpec> routes_for_server(const std::map<std::string, routing::RouteSpec>& routes,
                                                  std::string_view server);

// Throws "multiple local device routes match this server; retain one active
// source route", or the local node registry's error.
boost::asio::awaitable<std::optional<routing::RouteSpec>> route_select_for_server(const SshRuntime& runtime,
                                                                                  std::string server);

// What the runtime last observed of the route's ingress device, or nothing.
std::optional<nlohmann::json> ingress_device_lookup(const SshRuntime& runtime, const routing::RouteSpec& route);

}  // namespace fernquill::ssh
