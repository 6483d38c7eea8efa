#pragma once

// Host-local execution routes: a map from server name to the host and port at
// which this host reaches that server directly, given to the program in the
// environment variable FERNQUILL_EXECUTION_ROUTES as TOML text:
//
//   [servers.db1]
//   host = "10.0.0.7"
//   port = 2222
//
// The variable is read once, before the SSH runtime is built; the runtime
// keeps the map for its lifetime.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace fernquill::routing {

struct ExecutionRoute {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const ExecutionRoute&) const = default;
};

using ExecutionRoutes = std::map<std::string, ExecutionRoute>;

// Unset gives an empty map. A value that is not valid Unicode fails with the
// environment reader's error; text that is not TOML of exactly the form
// above (a `servers` table of tables with a string `host` and an integer
// `port` from 0 to 65535, nothing else) fails with "invalid host-local
// execution routes"; an empty or white-space-holding host or a port of 0
// fails with "execution route has an invalid host or port". No message
// quotes the variable's contents.
ExecutionRoutes parse_execution_routes(const base::Environment& env);

}  // namespace fernquill::routing
