#include "ssh/pool/connection_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace fernquill::ssh {
namespace {

bool is_routed_name(const std::string& name) {
  return name.starts_with("@route/") || name.starts_with("@node-hop/");
}

// Holds its own reference to the connection until the close is done.
asio::awaitable<void> retire_when_idle(std::shared_ptr<PooledConnection> connection) {
  try {
    auto waiting = connection->wait_until_idle();
    co_await std::move(waiting);
    auto closing = connection->close(SessionEndCause::retired);
    co_await std::move(closing);
  } catch (const std::exception&) {
    // A retired connection that cannot be closed is dropped all the same.
  }
}

}  // namespace

asio::awaitable<std::vector<std::shared_ptr<PooledConnection>>> ConnectionPool::take_matching(
    const std::function<bool(const PoolKey&)>& select) {
  std::vector<std::shared_ptr<PooledConnection>> taken;
  auto writing = co_await connections_lock_.write();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (select(it->first)) {
      it->second->retired_.store(true);
      taken.push_back(it->second);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  co_return taken;
}

asio::awaitable<bool> ConnectionPool::disconnect_server(std::string name, std::optional<ScopeId> scope) {
  const std::string wanted = pool_key_name(name);
  const std::function<bool(const PoolKey&)> select = [&wanted, &scope](const PoolKey& key) {
    return key.name == wanted && (!scope || key.scope == scope);
  };
  auto taking = take_matching(select);
  const auto taken = co_await std::move(taking);
  for (const auto& connection : taken) {
    auto closing = connection->close(SessionEndCause::requested);
    co_await std::move(closing);
  }
  co_return !taken.empty();
}

asio::awaitable<bool> ConnectionPool::retire_matching(const std::function<bool(const PoolKey&)>& select) {
  auto taking = take_matching(select);
  const auto taken = co_await std::move(taking);
  const auto executor = co_await asio::this_coro::executor;
  for (const auto& connection : taken) {
    if (connection->active_leases() == 0) {
      auto closing = connection->close(SessionEndCause::retired);
      co_await std::move(closing);
    } else {
      asio::co_spawn(executor, retire_when_idle(connection), asio::detached);
    }
  }
  co_return !taken.empty();
}

asio::awaitable<bool> ConnectionPool::retire_server_name(std::string name) {
  const std::string wanted = pool_key_name(name);
  const std::function<bool(const PoolKey&)> select = [&wanted](const PoolKey& key) {
    return key.name == wanted || (key.destination && key.destination->name == wanted);
  };
  auto retiring = retire_matching(select);
  co_return co_await std::move(retiring);
}

asio::awaitable<bool> ConnectionPool::retire_routes() {
  const std::function<bool(const PoolKey&)> select = [](const PoolKey& key) {
    return is_routed_name(key.name) || (key.destination && is_routed_name(key.destination->name));
  };
  auto retiring = retire_matching(select);
  co_return co_await std::move(retiring);
}

}  // namespace fernquill::ssh
