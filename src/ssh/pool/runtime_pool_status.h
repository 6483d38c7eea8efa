#pragma once

// What the connection status tool asks of an SSH runtime's pools.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ssh/pool/connection_pool.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

// The runtime's ordinary pool, limited to its owner scope when it has one.
asio::awaitable<std::vector<PooledConnectionStatus>> runtime_ssh_pool_status(const SshRuntime& runtime);

// Disconnects the server (of the runtime's owner scope, if any) in the
// ordinary pool and then in the management pool; true when either held a
// connection of it.
asio::awaitable<bool> runtime_disconnect_server(const SshRuntime& runtime, std::string server);

}  // namespace fernquill::ssh
