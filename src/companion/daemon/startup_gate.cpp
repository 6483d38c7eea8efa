#include "companion/daemon/startup_gate.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "async/timeout.h"
#include "base/error.h"
#include "path/owned_file.h"
#include "path/private_dir.h"

namespace fernquill::companion {

namespace {

bool would_block(int code) { return code == EWOULDBLOCK || code == EAGAIN; }

}  // namespace

base::UniqueFd updates_lock_file_open(const std::filesystem::path& updates_dir, std::string_view name) {
  std::error_code ec;
  if (!std::filesystem::is_directory(updates_dir, ec)) path::create_private_dir(updates_dir);
  const auto file = updates_dir / name;
  path::check_no_nul(file);
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw base::Error::wrap("opening " + file.string(), base::Error::from_errno(errno));
  return fd;
}

boost::asio::awaitable<base::UniqueFd> secret_backend_gate_hold(std::filesystem::path profile_path,
                                                                std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  base::UniqueFd fd = base::with_context("entering secret backend startup gate", [&] {
    return updates_lock_file_open(profile_updates_dir(profile_path), "identity.lock");
  });
  for (;;) {
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) co_return fd;
    const int code = errno;
    if (!would_block(code)) {
      throw base::Error::wrap("entering secret backend startup gate", base::Error::from_errno(code));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw base::Error("secret backend conversion is still running; companion startup was not started",
                        base::ErrorKind::would_block);
    }
    auto pause = async::sleep_for(std::chrono::milliseconds(25));
    co_await std::move(pause);
  }
}

base::UniqueFd activation_gate_try_shared(const std::filesystem::path& profile_path) {
  base::UniqueFd fd = updates_lock_file_open(profile_updates_dir(profile_path), "activation.lock");
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return fd;
  const int code = errno;
  if (would_block(code)) return {};
  throw base::Error::wrap("checking companion activation gate", base::Error::from_errno(code));
}

}  // namespace fernquill::companion
