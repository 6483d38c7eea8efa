#pragma once

// The slot for the one background task that keeps a runtime's catalog
// current (the file watcher or the store refresh task): a cancellation
// source, a lock and the scope the task runs in. Shared by a runtime and its
// derived instances; filled at most once, stopped by the runtime shutdown.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "async/mutex.h"
#include "async/task_scope.h"
#include "async/timeout.h"

namespace fernquill::ssh {

class BackgroundTaskSlot {
 public:
  BackgroundTaskSlot() = default;
  BackgroundTaskSlot(const BackgroundTaskSlot&) = delete;
  BackgroundTaskSlot& operator=(const BackgroundTaskSlot&) = delete;

  // Guards the slot: hold it while checking and filling.
  async::AsyncMutex& lock() noexcept { return lock_; }
  // Cancelled once the slot is stopped; the task runs under it.
  async::CancellationToken token() const { return source_.token(); }

  // With the lock held.
  bool occupied() const noexcept { return task_ != nullptr; }
  void fill(std::unique_ptr<async::TaskScope> task) noexcept { task_ = std::move(task); }

  // Cancels the task and waits at most `grace` for it to end. True when it
  // ended in time (or there was none); a task that did not is abandoned.
  // The slot stays filled, so no new task starts after a stop.
  boost::asio::awaitable<bool> stop(async::Duration grace);

 private:
  async::AsyncMutex lock_;
  async::CancellationSource source_;
  std::unique_ptr<async::TaskScope> task_;
};

}  // namespace fernquill::ssh
