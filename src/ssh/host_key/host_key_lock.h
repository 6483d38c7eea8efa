#pragma once

#include <atomic>
#include <mutex>

namespace fernquill::ssh {

// A blocking lock around known_hosts reading and appending. It is poisoned
// when a holder leaves by an unexpected failure (anything other than an
// ordinary Error), since the file may then be half-written: every later
// acquire fails with "host-key lock poisoned".
class HostKeyLock {
 public:
  // Throws Error("host-key lock poisoned") when poisoned, before or after
  // waiting; the lock is then not held.
  std::unique_lock<std::mutex> acquire();

  void poison() noexcept { poisoned_.store(true); }
  bool poisoned() const noexcept { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// The process-wide host-key lock: every known_hosts check, learning and the
// route probe's reading take it first.
HostKeyLock& process_host_key_lock();

}  // namespace fernquill::ssh
