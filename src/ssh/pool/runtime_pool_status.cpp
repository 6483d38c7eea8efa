#include "ssh/pool/runtime_pool_status.h"

#include <array>
#include <memory>
#include <string>

namespace fernquill::ssh {

asio::awaitable<std::vector<PooledConnectionStatus>> runtime_ssh_pool_status(const SshRuntime& runtime) {
  const std::shared_ptr<ConnectionPool> pool = runtime.pool;
  if (!pool) {
    std::vector<PooledConnectionStatus> none;
    co_return none;
  }
  if (runtime.owner_scope) {
    auto listing = pool->status_list_scoped(*runtime.owner_scope);
    co_return co_await std::move(listing);
  }
  auto listing = pool->status_list();
  co_return co_await std::move(listing);
}

asio::awaitable<bool> runtime_disconnect_server(const SshRuntime& runtime, std::string server) {
  const std::optional<ScopeId> scope = runtime.owner_scope;
  const std::array<std::shared_ptr<ConnectionPool>, 2> pools{runtime.pool, runtime.management_pool};
  bool found = false;
  for (const auto& pool : pools) {
    if (!pool) continue;
    auto disconnecting = pool->disconnect_server(server, scope);
    if (co_await std::move(disconnecting)) found = true;
  }
  co_return found;
}

}  // namespace fernquill::ssh
