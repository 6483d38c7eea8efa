#include "confirmation/random_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/error.h"
#include "base/unique_fd.h"

namespace fernquill::confirmation {
namespace {

void fill_from_device(std::span<std::uint8_t> out) {
  int fd = -1;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw base::Error::from_errno(errno);
  base::UniqueFd owned(fd);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(owned.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::Error::from_errno(errno);
    }
    if (n == 0) throw base::Error::from_errno(EIO);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) {
        fill_from_device(out.subspan(done));
        return;
      }
      throw base::Error::from_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace fernquill::confirmation
