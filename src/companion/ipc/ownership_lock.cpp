#include "companion/ipc/ownership_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "base/error.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

bool would_block(int code) { return code == EWOULDBLOCK || code == EAGAIN; }

}  // namespace

OwnershipLock companion_ownership_lock(const std::filesystem::path& path) {
  const auto& text = path.native();
  if (text.find('\0') != std::string::npos) {
    throw base::Error::wrap("opening companion ownership lock",
                            base::Error("the path contains a NUL byte", base::ErrorKind::invalid_input));
  }
  base::UniqueFd fd(::open(text.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw base::Error::io("opening companion ownership lock", errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  const int code = errno;
  fd.reset();
  if (would_block(code)) return LockBusy{};
  throw base::Error::io("locking companion ownership", code);
}

OwnerProbe open_companion_owner_lock(const std::filesystem::path& path) {
  base::UniqueFd fd;
  try {
    fd = path::open_owned_private_file(path);
  } catch (base::Error& error) {
    if (error.kind() == base::ErrorKind::not_found) return OwnerProbe::not_owned;
    throw base::Error::wrap("opening existing companion owner lock", std::move(error));
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return OwnerProbe::not_owned;  // closing drops the shared lock
  const int code = errno;
  if (would_block(code)) return OwnerProbe::owned;
  throw base::Error::io("checking companion owner lock", code);
}

}  // namespace fernquill::companion
