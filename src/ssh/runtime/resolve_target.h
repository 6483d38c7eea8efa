#pragma once

// Turns a server name into a connection target: a copy of the catalog record
// to connect to with `name`, `host`, `port`, `proxy_jump` and
// `proxy_command` settled and `lease_expired` taken from the device gate.
//
// Accepted names: a catalog server name (trimmed, ASCII-lower-cased for the
// lookup), a route address "@route/{label}/{hop}" of one hop of a managed
// route (the label may itself be "@device/{device}/{server}"), and, on a
// management-mode runtime, a management profile name.
//
// Takes the route runtime's read lock and then the catalog's, and releases
// both before it returns. Nothing is changed.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"

namespace fernquill::ssh {

struct SshRuntime;

// Throws base::Error with one of the fixed messages (see the .cpp).
boost::asio::awaitable<config::ServerConfig> ssh_resolve_target(const SshRuntime& runtime, std::string name);

}  // namespace fernquill::ssh
