#pragma once

#include <mutex>
#include <utility>

#include "base/error.h"
#include "ssh/host_key/host_key_lock.h"
#include "ssh/host_key/host_key_policy.h"

namespace fernquill::ssh {

// Runs `body` holding the process-wide host-key lock and then the source's
// file lock (released in reverse order). An ordinary Error passes through; any
// other failure poisons both locks before it propagates, since the file may
// be half-written.
template <typename F>
decltype(auto) with_known_hosts_locked(const KnownHostsSource& source, F&& body) {
  HostKeyLock& global = process_host_key_lock();
  HostKeyLock* file_lock = source.file_lock.get() == &global ? nullptr : source.file_lock.get();
  const auto outer = global.acquire();
  std::unique_lock<std::mutex> inner;
  if (file_lock) inner = file_lock->acquire();
  try {
    return std::forward<F>(body)();
  } catch (const base::Error&) {
    throw;
  } catch (...) {
    global.poison();
    if (file_lock) file_lock->poison();
    throw;
  }
}

}  // namespace fernquill::ssh
