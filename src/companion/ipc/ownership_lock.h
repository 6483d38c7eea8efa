#pragma once

// The two lock primitives of the companion's ".lock" files. Lock files are
// empty; only the whole-file advisory lock (flock) on an open descriptor
// carries meaning, and it lasts while that descriptor stays open. Locks
// belong to the open file description, so two descriptors opened separately
// in one process conflict like two processes. Neither primitive waits.

#include <filesystem>
#include <variant>

#include "base/unique_fd.h"

namespace fernquill::companion {

// Another descriptor holds a conflicting lock; nothing was kept open.
struct LockBusy {};

// The descriptor that holds an exclusive lock; closing it releases the lock.
using OwnershipLock = std::variant<base::UniqueFd, LockBusy>;

// Opens (creating with mode 0600 when missing, following a symbolic link, no
// owner or mode check) and tries an exclusive lock without waiting. Failures:
// "opening companion ownership lock" or "locking companion ownership" over
// the system error.
OwnershipLock companion_ownership_lock(const std::filesystem::path& path);

enum class OwnerProbe {
  owned,      // some descriptor holds an exclusive lock on the file
  not_owned,  // the file is absent, or no exclusive lock is held on it
};

// Opens the existing file as a private file of this user (no symbolic link)
// and tries a shared lock without waiting; the descriptor is closed again in
// every case. Failures: "opening existing companion owner lock" (other
// owner, wider mode, symbolic link...) or "checking companion owner lock".
OwnerProbe open_companion_owner_lock(const std::filesystem::path& path);

}  // namespace fernquill::companion
