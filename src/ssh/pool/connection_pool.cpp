#include "ssh/pool/connection_pool.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/semaphore.h"

#include "base/error.h"
#include "base/uuid.h"

namespace fernquill::ssh {
namespace {

using base::Error;
using base::ErrorMark;

constexpr const char* kRetired = "connection was retired; the operation must be retried on a new connection";
constexpr const char* kNotReady = "native SSH connection is not ready";

Error connection_failure(Error error) {
  error.mark(ErrorMark::connection_failure);
  return error;
}

}  // namespace

asio::awaitable<void> session_disconnect(std::shared_ptr<NativeSession> session, std::string description) {
  if (!session) co_return;
  auto disconnecting = asio::co_spawn(session->strand(), session->disconnect(description, std::chrono::seconds(5)),
                                      asio::use_awaitable);
  try {
    co_await std::move(disconnecting);
  } catch (const std::exception&) {
    // Ending a session never fails; the session is dropped regardless.
  }
}

// --- PooledConnection -------------------------------------------------------

PooledConnection::PooledConnection(std::string name, std::uint64_t now_ms)
    : id_(base::random_uuid_v4()), name_(std::move(name)), last_used_ms_(now_ms) {}

void PooledConnection::take_lease(std::uint64_t now_ms) {
  active_leases_.fetch_add(1);
  last_used_ms_.store(now_ms);
}

void PooledConnection::release_lease(std::uint64_t now_ms) {
  last_used_ms_.store(now_ms);
  if (active_leases_.fetch_sub(1) != 1) return;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(idle_mutex_);
    waiters.swap(idle_waiters_);
  }
  for (auto& wake : waiters) wake();
}

asio::awaitable<void> PooledConnection::wait_until_idle() {
  for (;;) {
    // Registered before the check, so a release in between is not missed.
    async::AsyncSemaphore became_idle(0);
    {
      std::lock_guard lock(idle_mutex_);
      idle_waiters_.emplace_back([became_idle]() mutable { became_idle.set_capacity(1); });
    }
    if (active_leases_.load() == 0) co_return;
    auto waiting = became_idle.acquire();
    auto permit = co_await std::move(waiting);
  }
}

asio::awaitable<std::shared_ptr<PooledConnection>> PooledConnection::via() {
  auto guard = co_await session_lock_.read();
  co_return session_ ? via_.lock() : nullptr;
}

asio::awaitable<bool> PooledConnection::probe() {
  auto guard = co_await session_lock_.read();
  co_return session_ && session_->alive();
}

asio::awaitable<std::shared_ptr<NativeSession>> PooledConnection::session_handle() {
  auto guard = co_await session_lock_.read();
  if (!session_) throw connection_failure(Error(kNotReady));
  co_return session_;
}

asio::awaitable<bool> PooledConnection::mark_unhealthy(std::uint64_t generation, SessionEndCause) {
  std::shared_ptr<NativeSession> ended;
  std::shared_ptr<void> carrier;
  {
    auto guard = co_await session_lock_.write();
    if (successful_handshakes_.load() != generation) co_return false;
    ended = std::exchange(session_, nullptr);
    carrier = std::exchange(carrier_, nullptr);
  }
  if (ended) co_await session_disconnect(ended, "FernQuill connection marked unhealthy");
  co_return true;
}

asio::awaitable<void> PooledConnection::close(SessionEndCause) {
  std::shared_ptr<NativeSession> ended;
  std::shared_ptr<void> carrier;
  {
    auto guard = co_await session_lock_.write();
    ended = std::exchange(session_, nullptr);
    carrier = std::exchange(carrier_, nullptr);
  }
  if (ended) co_await session_disconnect(ended, "FernQuill connection closed");
}

asio::awaitable<std::uint64_t> PooledConnection::install(ConnectedSession connected) {
  std::shared_ptr<void> old_carrier;
  std::uint64_t generation = 0;
  budget_.reset();
  {
    auto guard = co_await session_lock_.write();
    generation = successful_handshakes_.fetch_add(1) + 1;
    if (!retired_.load()) {
      session_ = connected.session;
      old_carrier = std::exchange(carrier_, connected.carrier);
      via_ = connected.via;
      co_return generation;
    }
  }
  co_await session_disconnect(connected.session, "FernQuill connection retired");
  throw connection_failure(Error(kRetired));
}

asio::awaitable<void> PooledConnection::ready(ConnectionPool& pool, const config::ServerConfig& target,
                                              const std::optional<JumpDestination>& destination,
                                              std::vector<std::string>& visited) {
  if (co_await probe()) co_return;
  if (retired_.load()) throw connection_failure(Error(kRetired));

  auto connecting = co_await connect_lock_.lock();
  if (co_await probe()) co_return;
  const std::uint64_t previous = successful_handshakes_.load();
  if (previous != 0) co_await mark_unhealthy(previous, SessionEndCause::unhealthy);
  if (retired_.load()) throw connection_failure(Error(kRetired));
  if (pool.access_check_) {
    auto checking = pool.access_check_(target);
    co_await std::move(checking);
  }

  ConnectedSession connected;
  try {
    const ConnectRequest request{target, destination, visited, pool};
    auto opening = pool.connector_(request);
    connected = co_await std::move(opening);
  } catch (Error& error) {
    throw connection_failure(std::move(error));
  }
  co_await install(std::move(connected));
}

// --- PoolLease --------------------------------------------------------------

PoolLease::PoolLease(std::shared_ptr<PooledConnection> connection, std::shared_ptr<const base::Clock> clock)
    : connection_(std::move(connection)), clock_(std::move(clock)) {}

PoolLease::~PoolLease() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall_now().time_since_epoch());
  connection_->release_lease(now.count() < 0 ? 0 : static_cast<std::uint64_t>(now.count()));
}

// --- ConnectionPool ---------------------------------------------------------

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::size_t max_connections, bool reserved_only,
                                                       Connector connector, AccessCheck access_check,
                                                       std::shared_ptr<const base::Clock> clock) {
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(max_connections, reserved_only, std::move(connector),
                                                            std::move(access_check), std::move(clock)));
}

ConnectionPool::ConnectionPool(std::size_t max_connections, bool reserved_only, Connector connector,
                               AccessCheck access_check, std::shared_ptr<const base::Clock> clock)
    : max_connections_(max_connections),
      reserved_only_(reserved_only),
      connector_(std::move(connector)),
      access_check_(std::move(access_check)),
      clock_(std::move(clock)) {}

std::uint64_t ConnectionPool::now_ms() const {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall_now().time_since_epoch());
  return now.count() < 0 ? 0 : static_cast<std::uint64_t>(now.count());
}

std::size_t ConnectionPool::size() {
  auto guard = connections_lock_.try_read();
  return guard ? connections_.size() : 0;
}

asio::awaitable<std::vector<std::shared_ptr<PooledConnection>>> ConnectionPool::snapshot() {
  std::vector<std::shared_ptr<PooledConnection>> connections;
  auto guard = co_await connections_lock_.read();
  connections.reserve(connections_.size());
  for (const auto& [key, connection] : connections_) connections.push_back(connection);
  co_return connections;
}

asio::awaitable<std::shared_ptr<PoolLease>> ConnectionPool::checkout(const PoolKey& key,
                                                                     const config::ServerConfig& target) {
  std::vector<std::string> visited;
  co_return co_await checkout_inner(key, target, visited);
}

asio::awaitable<std::shared_ptr<PoolLease>> ConnectionPool::checkout_inner(const PoolKey& key,
                                                                          const config::ServerConfig& target,
                                                                          std::vector<std::string>& visited) {
  if (std::find(visited.begin(), visited.end(), key.name) != visited.end()) {
    throw Error("proxy_jump cycle detected at SSH server " + key.name);
  }
  visited.push_back(key.name);

  std::shared_ptr<PooledConnection> connection;
  std::vector<std::shared_ptr<PooledConnection>> evicted;
  {
    auto reading = co_await connections_lock_.read();
    if (const auto it = connections_.find(key); it != connections_.end()) {
      connection = it->second;
      connection->take_lease(now_ms());
    }
  }
  if (!connection) {
    auto writing = co_await connections_lock_.write();
    if (const auto found = connections_.find(key); found != connections_.end()) {
      connection = found->second;
      connection->take_lease(now_ms());
    } else {
      if (reserved_only_) throw Error("the maintenance connection chain was not reserved");
      const std::uint64_t now = now_ms();
      for (auto it = connections_.begin(); it != connections_.end();) {
        const auto& candidate = it->second;
        const std::uint64_t idle = now > candidate->last_used_ms() ? now - candidate->last_used_ms() : 0;
        if (candidate->active_leases() == 0 && idle > static_cast<std::uint64_t>(kIdleLimit.count())) {
          candidate->retired_.store(true);
          evicted.push_back(candidate);
          it = connections_.erase(it);
        } else {
          ++it;
        }
      }
      if (connections_.size() >= max_connections_) {
        auto oldest = connections_.end();
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
          if (it->second->active_leases() != 0) continue;
          if (oldest == connections_.end() || it->second->last_used_ms() < oldest->second->last_used_ms()) oldest = it;
        }
        if (oldest == connections_.end()) throw Error("native SSH connection pool is full; all connections are busy");
        oldest->second->retired_.store(true);
        evicted.push_back(oldest->second);
        connections_.erase(oldest);
      }
      connection = std::make_shared<PooledConnection>(key.name, now);
      connection->take_lease(now);
      connections_.insert_or_assign(key, connection);
    }
  }
  for (auto& old : evicted) co_await old->close(SessionEndCause::cleanup);

  auto lease = std::make_shared<PoolLease>(connection, clock_);
  co_await connection->ready(*this, target, key.destination, visited);
  co_return lease;
}

asio::awaitable<void> ConnectionPool::drain(SessionEndCause cause) {
  std::vector<std::shared_ptr<PooledConnection>> taken;
  {
    auto writing = co_await connections_lock_.write();
    for (auto& [key, connection] : connections_) {
      connection->retired_.store(true);
      taken.push_back(connection);
    }
    connections_.clear();
  }
  for (auto& connection : taken) co_await connection->close(cause);
}

}  // namespace fernquill::ssh
