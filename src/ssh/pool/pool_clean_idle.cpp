#include "ssh/pool/connection_pool.h"

#include <utility>

namespace fernquill::ssh {

asio::awaitable<std::uint64_t> ConnectionPool::clean_idle() {
  const std::uint64_t now = now_ms();
  const auto limit = static_cast<std::uint64_t>(kIdleLimit.count());

  std::vector<std::pair<PoolKey, std::shared_ptr<PooledConnection>>> copied;
  {
    auto reading = co_await connections_lock_.read();
    copied.assign(connections_.begin(), connections_.end());
  }

  // Held connections are never probed or removed; the rest go when idle
  // beyond the limit or when their session is gone.
  std::vector<std::pair<PoolKey, std::shared_ptr<PooledConnection>>> candidates;
  for (auto& entry : copied) {
    const auto& connection = entry.second;
    if (connection->active_leases() != 0) continue;
    const std::uint64_t used = connection->last_used_ms();
    const std::uint64_t idle = now > used ? now - used : 0;
    bool remove = idle > limit;
    if (!remove) {
      auto probing = connection->probe();
      remove = !(co_await std::move(probing));
    }
    if (remove) candidates.push_back(std::move(entry));
  }

  // Only the very connection that was judged is removed, and only while
  // nobody took a lease on it meanwhile; another pass may have removed it.
  std::vector<std::shared_ptr<PooledConnection>> removed;
  {
    auto writing = co_await connections_lock_.write();
    for (const auto& [key, connection] : candidates) {
      const auto it = connections_.find(key);
      if (it == connections_.end() || it->second != connection || connection->active_leases() != 0) continue;
      connection->retired_.store(true);
      removed.push_back(connection);
      connections_.erase(it);
    }
  }
  for (const auto& connection : removed) {
    auto closing = connection->close(SessionEndCause::cleanup);
    co_await std::move(closing);
  }
  co_return static_cast<std::uint64_t>(removed.size());
}

}  // namespace fernquill::ssh
