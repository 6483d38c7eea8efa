#pragma once

// Bringing an SSH runtime to rest. The shutdown runs once, when the owner of
// a runtime is done with it: it stops the background work, waits a bounded
// time for running commands and closes every connection. The update quiesce
// asks whether the SSH layer can be emptied without disturbing anyone and,
// when it can, closes every pooled connection.

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/timeout.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

inline constexpr std::string_view kCommandsStillStopping =
    "commands were still being stopped when the SSH sessions closed";

// What the shutdown asks of the parts built on a runtime. Their owners
// install the operations once; absent ones are skipped.
class RuntimeStopHooks {
 public:
  using StopAll = std::function<boost::asio::awaitable<void>()>;

  // Stops every running command of every server and completes once they
  // have ended.
  void set_stop_active_commands(StopAll stop);
  StopAll stop_active_commands() const;

 private:
  mutable std::mutex mutex_;
  StopAll stop_active_commands_;
};

struct ShutdownLimits {
  // How long a background task gets to end after its cancellation.
  async::Duration task_grace = std::chrono::seconds(10);
  // How long running commands get to stop before their connections close.
  async::Duration command_grace = std::chrono::seconds(8);
};

// Starts the background work of a runtime that owns it (the catalog watcher
// and the pool maintenance) on the caller's executor; nothing for a derived
// instance. Starting twice starts nothing more.
boost::asio::awaitable<void> ssh_runtime_start_background(SshRuntime runtime);

// In order: the catalog watcher, the pool maintenance task; and for the
// runtime that owns the background work: running commands (bounded by
// `command_grace`, then the warning kCommandsStillStopping), then every
// connection of the ordinary, management and resident maintenance pools.
// A derived instance stops only what is its own. Never fails.
boost::asio::awaitable<void> ssh_runtime_shutdown(SshRuntime runtime, ShutdownLimits limits = {});

// True (quiet) when every pooled connection was idle and has been closed;
// false, closing nothing, when any connection is leased (a jump host's
// connection leased only by the connections that go through it counts as
// idle), and false when a close failed. Never fails.
boost::asio::awaitable<bool> ssh_update_quiesce(SshRuntime runtime);

}  // namespace fernquill::ssh
