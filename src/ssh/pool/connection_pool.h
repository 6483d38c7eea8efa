#pragma once

// The connection pool: at most one authenticated SSH connection per pool key,
// shared by every concurrent caller (their channels are multiplexed over it),
// bounded in number, idle connections evicted, jump chains checked for
// cycles. A checkout hands out a lease; the connection is readied (connected,
// or reconnected in place) before the caller gets it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/mutex.h"
#include "async/rw_lock.h"
#include "base/clock.h"
#include "config/server_config.h"
#include "ssh/channel/channel_budget.h"
#include "ssh/pool/pool_key.h"
#include "ssh/pool/session_end_cause.h"
#include "ssh/session/native_session.h"

namespace fernquill::ssh {

class ConnectionPool;
class PooledConnection;
class PoolLease;

// An authenticated session and what carries its transport (the lease on a
// jump host's connection, or a proxy command's process), if anything; the
// carrier is kept exactly as long as the session.
struct ConnectedSession {
  std::shared_ptr<NativeSession> session;
  std::shared_ptr<void> carrier;
  // The pooled connection of the jump host this session goes through.
  std::weak_ptr<PooledConnection> via{};
};

// Opens and authenticates the session of one pooled connection. `visited`
// is the jump chain so far; nested jump checkouts extend it.
struct ConnectRequest {
  const config::ServerConfig& target;
  const std::optional<JumpDestination>& destination;
  std::vector<std::string>& visited;
  ConnectionPool& pool;  // where a jump host's connection is checked out
};
using Connector = std::function<asio::awaitable<ConnectedSession>(const ConnectRequest&)>;

// Re-checks the caller's access before every connect; throws the refusal.
using AccessCheck = std::function<asio::awaitable<void>(const config::ServerConfig&)>;

class PooledConnection : public std::enable_shared_from_this<PooledConnection> {
 public:
  PooledConnection(std::string name, std::uint64_t now_ms);

  const std::string& id() const noexcept { return id_; }
  const std::string& name() const noexcept { return name_; }
  bool retired() const noexcept { return retired_.load(); }
  std::size_t active_leases() const noexcept { return active_leases_.load(); }
  std::uint64_t last_used_ms() const noexcept { return last_used_ms_.load(); }
  std::uint64_t generation() const noexcept { return successful_handshakes_.load(); }
  ChannelBudget& budget() noexcept { return budget_; }

  // True when a session is installed and its transport is open.
  asio::awaitable<bool> probe();
  // The live session, or "native SSH connection is not ready".
  asio::awaitable<std::shared_ptr<NativeSession>> session_handle();
  // Ends the current session if its generation is still `generation`.
  asio::awaitable<bool> mark_unhealthy(std::uint64_t generation, SessionEndCause cause);
  // Takes the session out and disconnects it; never fails.
  asio::awaitable<void> close(SessionEndCause cause);
  // Completes once no lease is held.
  asio::awaitable<void> wait_until_idle();
  // The jump host's connection the current session goes through, if any.
  asio::awaitable<std::shared_ptr<PooledConnection>> via();

 private:
  friend class ConnectionPool;
  friend class PoolLease;

  asio::awaitable<void> ready(ConnectionPool& pool, const config::ServerConfig& target,
                              const std::optional<JumpDestination>& destination, std::vector<std::string>& visited);
  asio::awaitable<std::uint64_t> install(ConnectedSession connected);
  void take_lease(std::uint64_t now_ms);
  void release_lease(std::uint64_t now_ms);

  const std::string id_;
  const std::string name_;
  async::AsyncRwLock session_lock_;
  std::shared_ptr<NativeSession> session_;   // guarded by session_lock_
  std::shared_ptr<void> carrier_;           // guarded by session_lock_
  std::weak_ptr<PooledConnection> via_;     // guarded by session_lock_
  async::AsyncMutex connect_lock_;
  std::atomic<std::uint64_t> successful_handshakes_{0};
  std::atomic<std::uint64_t> last_used_ms_;
  std::atomic<std::size_t> active_leases_{0};
  std::atomic<bool> retired_{false};
  ChannelBudget budget_;
  std::mutex idle_mutex_;
  std::vector<std::function<void()>> idle_waiters_;  // guarded by idle_mutex_; woken when leases reach 0
};

// One line of the pool status listing.
struct PooledConnectionStatus {
  std::string server;
  std::string connection_id;
  std::uint64_t successful_handshakes = 0;
  bool alive = false;
  std::size_t active_leases = 0;
  std::uint64_t idle_seconds = 0;
};

// One unit of use of a pooled connection; releasing it (destruction) makes
// the connection idle again once no other lease remains.
class PoolLease {
 public:
  PoolLease(std::shared_ptr<PooledConnection> connection, std::shared_ptr<const base::Clock> clock);
  ~PoolLease();
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;

  PooledConnection& connection() const noexcept { return *connection_; }
  const std::shared_ptr<PooledConnection>& shared_connection() const noexcept { return connection_; }

 private:
  std::shared_ptr<PooledConnection> connection_;
  std::shared_ptr<const base::Clock> clock_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr std::chrono::milliseconds kIdleLimit{1800000};

  static std::shared_ptr<ConnectionPool> create(std::size_t max_connections, bool reserved_only, Connector connector,
                                                AccessCheck access_check,
                                                std::shared_ptr<const base::Clock> clock = base::Clock::system());

  // Checkout with an empty jump chain.
  asio::awaitable<std::shared_ptr<PoolLease>> checkout(const PoolKey& key, const config::ServerConfig& target);
  // The checkout body; the connection driver calls it for jump hosts with a
  // key that names the destination, passing the chain along.
  asio::awaitable<std::shared_ptr<PoolLease>> checkout_inner(const PoolKey& key, const config::ServerConfig& target,
                                                            std::vector<std::string>& visited);

  // Takes every connection out (marked retired) and closes them; never fails.
  asio::awaitable<void> drain(SessionEndCause cause);

  // Retires and closes at once the server's connections of `scope` (any
  // scope when none is given); whether there was one.
  asio::awaitable<bool> disconnect_server(std::string name, std::optional<ScopeId> scope);
  // Retires the connections to the server and the jump connections opened on
  // its behalf; each is closed now when idle, else once its last lease ends.
  asio::awaitable<bool> retire_server_name(std::string name);
  // The same for route ("@route/") and node-hop ("@node-hop/") addresses.
  asio::awaitable<bool> retire_routes();

  // One cleanup pass: unheld connections idle beyond the idle limit or whose
  // session is gone are removed and closed. The number removed; never fails.
  asio::awaitable<std::uint64_t> clean_idle();

  // Every connection (or those of one owner scope), sorted by server name.
  asio::awaitable<std::vector<PooledConnectionStatus>> status_list();
  asio::awaitable<std::vector<PooledConnectionStatus>> status_list_scoped(ScopeId scope);

  std::size_t size();
  // Every connection of the pool now, without taking any out.
  asio::awaitable<std::vector<std::shared_ptr<PooledConnection>>> snapshot();
  bool reserved_only() const noexcept { return reserved_only_; }

 private:
  ConnectionPool(std::size_t max_connections, bool reserved_only, Connector connector, AccessCheck access_check,
                 std::shared_ptr<const base::Clock> clock);
  friend class PooledConnection;

  std::uint64_t now_ms() const;
  // Removes the selected connections under the write lock, marking them
  // retired; the caller closes them.
  asio::awaitable<std::vector<std::shared_ptr<PooledConnection>>> take_matching(
      const std::function<bool(const PoolKey&)>& select);
  asio::awaitable<bool> retire_matching(const std::function<bool(const PoolKey&)>& select);
  asio::awaitable<std::vector<PooledConnectionStatus>> list(std::optional<ScopeId> scope);

  const std::size_t max_connections_;
  const bool reserved_only_;
  const Connector connector_;
  const AccessCheck access_check_;
  const std::shared_ptr<const base::Clock> clock_;
  async::AsyncRwLock connections_lock_;
  std::map<PoolKey, std::shared_ptr<PooledConnection>> connections_;  // guarded by connections_lock_
};

// Sends the disconnect message with `description`, bounded to 5 s; never fails.
asio::awaitable<void> session_disconnect(std::shared_ptr<NativeSession> session, std::string description);

}  // namespace fernquill::ssh
