#include "base/file_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "base/error.h"

namespace fernquill::base {
namespace {

UniqueFd open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error::wrap("opening lock file " + path.string(), Error::from_errno(errno));
  return UniqueFd(fd);
}

bool lock(const UniqueFd& fd, const std::filesystem::path& path, bool wait) {
  const int operation = wait ? LOCK_EX : (LOCK_EX | LOCK_NB);
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw Error::wrap("locking " + path.string(), Error::from_errno(errno));
  }
  return true;
}

}  // namespace

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  UniqueFd fd = open_lock_file(path);
  if (!lock(fd, path, false)) return std::nullopt;
  return FileLock(path, std::move(fd));
}

FileLock FileLock::acquire(const std::filesystem::path& path) {
  UniqueFd fd = open_lock_file(path);
  lock(fd, path, true);
  return FileLock(path, std::move(fd));
}

}  // namespace fernquill::base
