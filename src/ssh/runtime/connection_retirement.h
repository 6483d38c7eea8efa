#pragma once

// The pool side of a catalog or route change: pooled connections whose path
// or credentials may have moved are taken out of their pools and closed in
// the background, so that the next call builds a fresh connection. Callers
// run these after releasing the catalog and route locks.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace fernquill::ssh {

struct SshRuntime;

// In the main pool and then the management pool: every connection whose
// target or hop name is a route address ("@route/") or a node-hop address
// ("@node-hop/").
boost::asio::awaitable<void> retire_routed_connections(const SshRuntime& runtime);

// In the main pool only: the connections whose target or hop name is one of
// the servers (trimmed, ASCII-lower-cased), one server after the other.
boost::asio::awaitable<void> retire_server_connections_main(const SshRuntime& runtime,
                                                            std::vector<std::string> servers);

}  // namespace fernquill::ssh
