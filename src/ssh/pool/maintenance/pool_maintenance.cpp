#include "ssh/pool/maintenance/pool_maintenance.h"

#include <array>
#include <utility>

#include "async/errors.h"
#include "base/log.h"

namespace fernquill::ssh {
namespace {

constexpr std::string_view kTarget = "fernquill::ssh::pool";
// How long a stop waits for an aborted pass to reach its next wait.
constexpr std::chrono::seconds kStopGrace{10};

}  // namespace

asio::awaitable<std::uint64_t> pool_maintenance_pass(std::shared_ptr<ConnectionPool> ordinary,
                                                     std::shared_ptr<ConnectionPool> management) {
  std::uint64_t cleaned = 0;
  const std::array<std::shared_ptr<ConnectionPool>, 2> pools{std::move(ordinary), std::move(management)};
  for (const auto& pool : pools) {
    if (!pool) continue;
    auto cleaning = pool->clean_idle();
    cleaned += co_await std::move(cleaning);
  }
  if (cleaned > 0) log::debug(kTarget, "automatically cleaned idle/dead SSH pool connections", {{"cleaned", cleaned}});
  co_return cleaned;
}

asio::awaitable<void> pool_maintenance_loop(std::shared_ptr<ConnectionPool> ordinary,
                                            std::shared_ptr<ConnectionPool> management,
                                            async::CancellationToken shutdown, async::Duration period) {
  using Steady = std::chrono::steady_clock;
  const auto start = Steady::now();
  auto due = start;
  for (;;) {
    const auto now = Steady::now();
    if (shutdown.is_cancelled()) co_return;
    if (due > now) {
      auto sleeping = async::with_cancellation(async::sleep_for(due - now), shutdown);
      try {
        co_await std::move(sleeping);
      } catch (const std::exception& error) {
        if (async::is_cancelled(error)) co_return;
        throw;
      }
    }
    auto passing = pool_maintenance_pass(ordinary, management);
    co_await std::move(passing);
    const auto elapsed = Steady::now() - start;
    due = start + (elapsed / period + 1) * period;
  }
}

PoolMaintenance::PoolMaintenance(bool enabled, async::Duration period) : enabled_(enabled), period_(period) {}

PoolMaintenance::~PoolMaintenance() { shutdown_.cancel(); }

asio::awaitable<void> PoolMaintenance::spawn(asio::any_io_executor executor, std::shared_ptr<ConnectionPool> ordinary,
                                             std::shared_ptr<ConnectionPool> management) {
  if (!enabled_) co_return;
  auto locking = handle_lock_.lock();
  auto guard = co_await std::move(locking);
  if (task_) co_return;
  auto task = std::make_shared<async::TaskScope>(std::move(executor));
  task->spawn(pool_maintenance_loop(std::move(ordinary), std::move(management), shutdown_.token(), period_));
  task_ = std::move(task);
  started_.store(true);
}

asio::awaitable<void> PoolMaintenance::stop() {
  shutdown_.cancel();
  std::shared_ptr<async::TaskScope> task;
  {
    auto locking = handle_lock_.lock();
    auto guard = co_await std::move(locking);
    task = std::move(task_);
    started_.store(false);
  }
  if (!task) co_return;
  auto stopping = task->shutdown(kStopGrace);
  co_await std::move(stopping);
}


asio::awaitable<void> pool_spawn_maintenance(const SshRuntime& runtime, PoolMaintenance& maintenance,
                                             asio::any_io_executor executor) {
  std::shared_ptr<ConnectionPool> ordinary = runtime.pool;
  std::shared_ptr<ConnectionPool> management = runtime.management_pool;
  auto spawning = maintenance.spawn(std::move(executor), std::move(ordinary), std::move(management));
  co_await std::move(spawning);
}

}  // namespace fernquill::ssh
