#include "ssh/runtime/connection_retirement.h"

#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

// A runtime without pools holds no connection to retire. The pool code
// hooks its retirement in here once it creates the pools.

boost::asio::awaitable<void> retire_routed_connections(const SshRuntime& runtime) {
  if (!runtime.pool && !runtime.management_pool) co_return;
  co_return;
}

boost::asio::awaitable<void> retire_server_connections_main(const SshRuntime& runtime,
                                                            std::vector<std::string> servers) {
  if (!runtime.pool || servers.empty()) co_return;
  co_return;
}

}  // namespace fernquill::ssh
