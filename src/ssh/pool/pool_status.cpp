#include "ssh/pool/connection_pool.h"

#include <algorithm>

namespace fernquill::ssh {

asio::awaitable<std::vector<PooledConnectionStatus>> ConnectionPool::list(std::optional<ScopeId> scope) {
  std::vector<std::shared_ptr<PooledConnection>> collected;
  {
    auto reading = co_await connections_lock_.read();
    for (const auto& [key, connection] : connections_) {
      if (scope && key.scope != scope) continue;
      collected.push_back(connection);
    }
  }
  const std::uint64_t now = now_ms();
  std::vector<PooledConnectionStatus> statuses;
  statuses.reserve(collected.size());
  for (const auto& connection : collected) {
    PooledConnectionStatus status;
    status.server = connection->name();
    status.connection_id = connection->id();
    status.successful_handshakes = connection->generation();
    status.active_leases = connection->active_leases();
    const std::uint64_t used = connection->last_used_ms();
    status.idle_seconds = (now > used ? now - used : 0) / 1000;
    auto probing = connection->probe();
    status.alive = co_await std::move(probing);
    statuses.push_back(std::move(status));
  }
  std::stable_sort(statuses.begin(), statuses.end(),
                   [](const PooledConnectionStatus& a, const PooledConnectionStatus& b) { return a.server < b.server; });
  co_return statuses;
}

asio::awaitable<std::vector<PooledConnectionStatus>> ConnectionPool::status_list() {
  auto listing = list(std::nullopt);
  co_return co_await std::move(listing);
}

asio::awaitable<std::vector<PooledConnectionStatus>> ConnectionPool::status_list_scoped(ScopeId scope) {
  auto listing = list(scope);
  co_return co_await std::move(listing);
}

}  // namespace fernquill::ssh
