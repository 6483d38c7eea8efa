#pragma once

// The background cleanup of an SSH runtime's two long-lived pools (the
// ordinary and the management pool): every 30 s, connections nobody holds
// that sat idle beyond the idle limit or whose session is gone are removed
// and closed. One task per runtime; the maintenance pools are not swept.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "async/mutex.h"
#include "async/task_scope.h"
#include "async/timeout.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

// One cleanup pass over the ordinary pool, then the management pool (either
// may be absent); the number of connections removed. Emits the debug event
// when that number is not zero.
asio::awaitable<std::uint64_t> pool_maintenance_pass(std::shared_ptr<ConnectionPool> ordinary,
                                                     std::shared_ptr<ConnectionPool> management);

// The task body: a pass at once, then one on every multiple of `period`
// from the start (missed ticks are skipped, never run in a burst), until
// `shutdown` is cancelled. A cancellation during a pass ends the loop after
// that pass.
asio::awaitable<void> pool_maintenance_loop(std::shared_ptr<ConnectionPool> ordinary,
                                            std::shared_ptr<ConnectionPool> management,
                                            async::CancellationToken shutdown, async::Duration period);

class PoolMaintenance {
 public:
  static constexpr std::chrono::seconds kPeriod{30};

  // `enabled` false: spawn() starts nothing. `period` is fixed in the
  // program; tests shorten it.
  explicit PoolMaintenance(bool enabled = true, async::Duration period = kPeriod);
  ~PoolMaintenance();
  PoolMaintenance(const PoolMaintenance&) = delete;
  PoolMaintenance& operator=(const PoolMaintenance&) = delete;

  // Starts the task on `executor` unless switched off or already started.
  asio::awaitable<void> spawn(asio::any_io_executor executor, std::shared_ptr<ConnectionPool> ordinary,
                              std::shared_ptr<ConnectionPool> management);
  // Cancels the shutdown token, aborts the task and waits for it to end.
  asio::awaitable<void> stop();

  // Whether a task was started (and not yet stopped).
  bool started() const noexcept { return started_.load(); }
  async::CancellationToken shutdown_token() const { return shutdown_.token(); }

 private:
  const bool enabled_;
  const async::Duration period_;
  async::CancellationSource shutdown_;
  async::AsyncMutex handle_lock_;
  std::shared_ptr<async::TaskScope> task_;  // guarded by handle_lock_
  std::atomic<bool> started_{false};
};

// Starts the maintenance of the runtime's ordinary and management pools.
asio::awaitable<void> pool_spawn_maintenance(const SshRuntime& runtime, PoolMaintenance& maintenance,
                                             asio::any_io_executor executor);

}  // namespace fernquill::ssh
