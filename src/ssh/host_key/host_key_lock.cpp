#include "ssh/host_key/host_key_lock.h"

#include "base/error.h"

namespace fernquill::ssh {

std::unique_lock<std::mutex> HostKeyLock::acquire() {
  if (poisoned()) throw base::Error("host-key lock poisoned");
  std::unique_lock<std::mutex> guard(mutex_);
  if (poisoned()) throw base::Error("host-key lock poisoned");
  return guard;
}

HostKeyLock& process_host_key_lock() {
  static HostKeyLock lock;
  return lock;
}

}  // namespace fernquill::ssh
