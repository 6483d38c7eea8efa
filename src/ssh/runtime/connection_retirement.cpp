#include "ssh/runtime/connection_retirement.h"

#include <array>
#include <memory>

#include "ssh/pool/connection_pool.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

// Idle connections are closed here one after the other; busy ones are left
// to background tasks that close them once their last lease ends, so a
// catalog or route change never waits for a running command.

boost::asio::awaitable<void> retire_routed_connections(const SshRuntime& runtime) {
  const std::array<std::shared_ptr<ConnectionPool>, 2> pools{runtime.pool, runtime.management_pool};
  for (const auto& pool : pools) {
    if (!pool) continue;
    auto retiring = pool->retire_routes();
    co_await std::move(retiring);
  }
}

boost::asio::awaitable<void> retire_server_connections_main(const SshRuntime& runtime,
                                                            std::vector<std::string> servers) {
  const std::shared_ptr<ConnectionPool> pool = runtime.pool;
  if (!pool) co_return;
  for (const auto& server : servers) {
    auto retiring = pool->retire_server_name(server);
    co_await std::move(retiring);
  }
}

}  // namespace fernquill::ssh
