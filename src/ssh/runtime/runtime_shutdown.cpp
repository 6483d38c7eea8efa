#include "ssh/runtime/runtime_shutdown.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "async/task_scope.h"
#include "base/log.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/pool/maintenance/pool_maintenance.h"
#include "ssh/pool/session_end_cause.h"
#include "ssh/runtime/catalog_watcher.h"

namespace fernquill::ssh {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "fernquill::ssh";

using Connections = std::vector<std::shared_ptr<PooledConnection>>;

asio::awaitable<void> drain_pool(std::shared_ptr<ConnectionPool> pool) {
  if (!pool) co_return;
  auto draining = pool->drain(SessionEndCause::drained);
  co_await std::move(draining);
}

asio::awaitable<void> close_connection(std::shared_ptr<PooledConnection> connection,
                                       std::shared_ptr<std::atomic<bool>> failed) {
  try {
    auto closing = connection->close(SessionEndCause::requested);
    co_await std::move(closing);
  } catch (...) {
    failed->store(true);
    throw;
  }
}

}  // namespace

void RuntimeStopHooks::set_stop_active_commands(StopAll stop) {
  std::lock_guard lock(mutex_);
  stop_active_commands_ = std::move(stop);
}

RuntimeStopHooks::StopAll RuntimeStopHooks::stop_active_commands() const {
  std::lock_guard lock(mutex_);
  return stop_active_commands_;
}

asio::awaitable<void> ssh_runtime_start_background(SshRuntime runtime) {
  if (!runtime.background_owner) co_return;
  auto watching = catalog_spawn_watchers(runtime);
  co_await std::move(watching);
  if (runtime.pool_maintenance) {
    auto executor = co_await asio::this_coro::executor;
    auto spawning = pool_spawn_maintenance(runtime, *runtime.pool_maintenance, executor);
    co_await std::move(spawning);
  }
}

asio::awaitable<void> ssh_runtime_shutdown(SshRuntime runtime, ShutdownLimits limits) {
  // The watcher's slot belongs to the catalog, which derived instances
  // share: only the owner stops it. A derived instance starts no watcher
  // and no maintenance task of its own, so it has nothing to stop here.
  if (runtime.background_owner) {
    auto stopping = catalog_stop_watchers(runtime, limits.task_grace);
    co_await std::move(stopping);
  }
  if (runtime.pool_maintenance) {
    auto stopping = runtime.pool_maintenance->stop();
    co_await std::move(stopping);
  }
  if (!runtime.background_owner) co_return;

  RuntimeStopHooks::StopAll stop_commands;
  if (runtime.stop_hooks) stop_commands = runtime.stop_hooks->stop_active_commands();
  if (stop_commands) {
    auto stopping = async::within(stop_commands(), limits.command_grace);
    if (!co_await std::move(stopping)) log::warn(kTarget, std::string(kCommandsStillStopping));
  }

  co_await drain_pool(runtime.pool);
  co_await drain_pool(runtime.management_pool);
  co_await drain_pool(runtime.maintenance_resident);
}

asio::awaitable<bool> ssh_update_quiesce(SshRuntime runtime) {
  Connections collected;
  for (const auto& pool : {runtime.pool, runtime.management_pool, runtime.maintenance_resident,
                           runtime.maintenance_temporary}) {
    if (!pool) continue;
    auto listing = pool->snapshot();
    Connections connections = co_await std::move(listing);
    collected.insert(collected.end(), connections.begin(), connections.end());
  }

  // A connection that goes through a jump host holds a lease on the jump
  // host's connection; those leases are not callers.
  std::map<const PooledConnection*, std::size_t> inner_leases;
  for (const auto& connection : collected) {
    auto asking = connection->via();
    std::shared_ptr<PooledConnection> via = co_await std::move(asking);
    if (via) ++inner_leases[via.get()];
  }
  for (const auto& connection : collected) {
    const auto found = inner_leases.find(connection.get());
    const std::size_t expected = found == inner_leases.end() ? 0 : found->second;
    if (connection->active_leases() != expected) co_return false;
  }

  if (collected.empty()) co_return true;
  auto executor = co_await asio::this_coro::executor;
  auto failed = std::make_shared<std::atomic<bool>>(false);
  async::TaskScope closes(executor);
  for (auto& connection : collected) closes.spawn(close_connection(connection, failed));
  auto waiting = closes.join();
  co_await std::move(waiting);
  co_return !failed->load();
}

}  // namespace fernquill::ssh
