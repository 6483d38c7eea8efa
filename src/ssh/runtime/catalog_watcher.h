#pragma once

// The background task that keeps a runtime's catalog current: for a runtime
// that reads the local files, a watcher that reloads when the catalog file
// or the network state file changes; for a runtime whose catalog store asks
// for it, a periodic refresh.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

inline constexpr std::chrono::milliseconds kCatalogWatchInterval{500};

// What tells a change of one watched file: its size and its modification
// time. A file whose status cannot be read is size 0 without a time.
struct FileFingerprint {
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds

  friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

FileFingerprint file_fingerprint(const std::filesystem::path& path) noexcept;

struct CatalogWatchOptions {
  std::chrono::milliseconds interval = kCatalogWatchInterval;
};

// Starts the background task once per runtime and its derived instances,
// and only for a runtime that owns the background work. A runtime with a
// catalog store gets the refresh task when the store gives a period, and no
// task otherwise. Cannot fail.
//
// The task runs on the caller's executor and holds the runtime until it is
// stopped (catalog_stop_watchers, from the runtime shutdown): stop it before
// the io_context goes away, or it and the runtime are never released.
boost::asio::awaitable<void> catalog_spawn_watchers(SshRuntime runtime, CatalogWatchOptions options = {});

// The file watcher: compares the fingerprints of the catalog file and the
// network state file every interval (the first check at once, missed ticks
// skipped) and reloads when either changed. Ends when `token` is cancelled.
// The environment file is not watched.
boost::asio::awaitable<void> catalog_hot_reload_watch(SshRuntime runtime, std::filesystem::path catalog_file,
                                                      std::chrono::milliseconds interval,
                                                      async::CancellationToken token);

// The periodic refresh: reloads every period (the first at once) until
// `token` is cancelled.
boost::asio::awaitable<void> catalog_refresh_watch(SshRuntime runtime, std::chrono::milliseconds period,
                                                   async::CancellationToken token);

// Cancels the background task and waits at most `grace` for it; true when
// it ended in time or there was none. No task starts afterwards.
boost::asio::awaitable<bool> catalog_stop_watchers(SshRuntime runtime, async::Duration grace);

}  // namespace fernquill::ssh
