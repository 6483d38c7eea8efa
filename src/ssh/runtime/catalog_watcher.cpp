#include "ssh/runtime/catalog_watcher.h"

#include <sys/stat.h>

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/errors.h"
#include "async/timeout.h"
#include "base/error.h"
#include "base/log.h"
#include "ssh/runtime/catalog_reload.h"

namespace fernquill::ssh {

namespace {

constexpr std::string_view kLogTarget = "fernquill::ssh";

std::string error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const base::Error*>(&error)) return own->message();
  return error.what();
}

// Waits for the next tick of a fixed-rate schedule: ticks fall due at
// `next`, `next + interval`, ...; ticks missed while busy are skipped.
boost::asio::awaitable<void> next_tick(std::chrono::steady_clock::time_point& next,
                                       std::chrono::milliseconds interval) {
  const auto now = std::chrono::steady_clock::now();
  if (next > now) {
    auto sleeping = async::sleep_for(next - now);
    co_await std::move(sleeping);
  }
  next += interval;
  const auto after = std::chrono::steady_clock::now();
  if (next <= after) {
    const auto missed = (after - next) / interval + 1;
    next += interval * missed;
  }
}

struct WatchedFiles {
  FileFingerprint catalog;
  FileFingerprint network_state;
  friend bool operator==(const WatchedFiles&, const WatchedFiles&) = default;
};

WatchedFiles fingerprints(const std::filesystem::path& catalog_file, const std::filesystem::path& network_state) {
  return WatchedFiles{file_fingerprint(catalog_file), file_fingerprint(network_state)};
}

}  // namespace

FileFingerprint file_fingerprint(const std::filesystem::path& path) noexcept {
  struct ::stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  FileFingerprint out;
  out.size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
  out.modified = std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                                       static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
  return out;
}

boost::asio::awaitable<void> catalog_hot_reload_watch(SshRuntime runtime, std::filesystem::path catalog_file,
                                                      std::chrono::milliseconds interval,
                                                      async::CancellationToken token) {
  const std::filesystem::path network_state = runtime.network_state_path;
  WatchedFiles baseline = fingerprints(catalog_file, network_state);
  auto next = std::chrono::steady_clock::now();
  while (!token.is_cancelled()) {
    auto ticking = async::with_cancellation(next_tick(next, interval), token);
    co_await std::move(ticking);
    WatchedFiles now = fingerprints(catalog_file, network_state);
    if (now == baseline) continue;
    // The baseline moves first: a reload that fails is not repeated until a
    // file changes again.
    baseline = now;
    try {
      auto reload = async::with_cancellation(catalog_reload(runtime), token);
      const CatalogReloadSummary summary = co_await std::move(reload);
      log::info(kLogTarget, "reloaded SSH server catalog after config change",
                {{"added", summary.added.size()},
                 {"updated", summary.updated.size()},
                 {"removed", summary.removed.size()},
                 {"total", summary.total}});
    } catch (const std::exception& error) {
      if (async::is_cancelled(error)) throw;
      log::warn(kLogTarget, "SSH config hot reload failed; retaining previous server catalog",
                {{"error", error_text(error)}});
    }
  }
}

boost::asio::awaitable<void> catalog_refresh_watch(SshRuntime runtime, std::chrono::milliseconds period,
                                                   async::CancellationToken token) {
  auto next = std::chrono::steady_clock::now();
  while (!token.is_cancelled()) {
    auto ticking = async::with_cancellation(next_tick(next, period), token);
    co_await std::move(ticking);
    try {
      auto reload = async::with_cancellation(catalog_reload(runtime), token);
      co_await std::move(reload);
    } catch (const std::exception& error) {
      if (async::is_cancelled(error)) throw;
      log::warn(kLogTarget, "center refresh failed; retaining the last verified in-memory catalog",
                {{"error", error_text(error)}});
    }
  }
}

boost::asio::awaitable<void> catalog_spawn_watchers(SshRuntime runtime, CatalogWatchOptions options) {
  if (!runtime.background_owner) co_return;
  auto& slot = runtime.catalog->watcher();
  auto locking = slot.lock().lock();
  auto guard = co_await std::move(locking);
  if (slot.occupied()) co_return;
  const async::CancellationToken token = slot.token();

  std::optional<boost::asio::awaitable<void>> task;
  if (runtime.catalog_store) {
    auto* store = reloadable_store(runtime);
    const auto period = store ? store->refresh_period() : std::nullopt;
    if (!period || period->count() <= 0) co_return;
    task.emplace(catalog_refresh_watch(runtime, *period, token));
  } else {
    task.emplace(catalog_hot_reload_watch(runtime, runtime.catalog_path, options.interval, token));
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto scope = std::make_unique<async::TaskScope>(executor);
  scope->spawn(std::move(*task));
  slot.fill(std::move(scope));
}

boost::asio::awaitable<bool> catalog_stop_watchers(SshRuntime runtime, async::Duration grace) {
  auto stopping = runtime.catalog->watcher().stop(grace);
  const bool stopped = co_await std::move(stopping);
  co_return stopped;
}

}  // namespace fernquill::ssh
