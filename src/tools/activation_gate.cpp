#include "tools/activation_gate.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>
#include <utility>

#include "async/timeout.h"
#include "base/error.h"

namespace fernquill::tools {
namespace {

constexpr std::string_view kGateContext = "entering updater operation gate";

base::UniqueFd open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw base::Error::wrap(std::string(kGateContext),
                            base::Error::io("opening " + path.string(), errno));
  }
  return base::UniqueFd(fd);
}

// True when the shared lock was taken, false while another holder keeps it
// exclusively.
bool try_shared_lock(const base::UniqueFd& fd) {
  while (true) {
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    throw base::Error::wrap(std::string(kGateContext), base::Error::from_errno(errno));
  }
}

}  // namespace

ActivationHold& ActivationHold::operator=(ActivationHold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

ActivationHold::~ActivationHold() { release(); }

void ActivationHold::release() noexcept {
  if (!fd_.valid()) return;
  // An unlock failure is of no consequence: closing releases the lock too.
  (void)::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

boost::asio::awaitable<ActivationHold> update_gate_enter_operation(
    std::optional<std::filesystem::path> installed_release_dir, std::string_view label, ActivationGateTiming timing) {
  if (!installed_release_dir || label == "ssh_connection_status" || label == "ssh_list_servers") {
    co_return ActivationHold();
  }
  base::UniqueFd fd = open_lock_file(*installed_release_dir / kActivationLockName);
  const auto deadline = std::chrono::steady_clock::now() + timing.limit;
  while (!try_shared_lock(fd)) {
    if (std::chrono::steady_clock::now() >= deadline) throw base::Error(std::string(kActivationRunningMessage));
    auto wait = async::sleep_for(timing.retry);
    co_await std::move(wait);
  }
  co_return ActivationHold(std::move(fd));
}

}  // namespace fernquill::tools
