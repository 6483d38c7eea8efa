#include "main/stdio_bridge.h"

#include <system_error>

#include "base/error.h"
#include "companion/bridge/stdio_bridge.h"
#include "companion/profile/companion_location.h"
#include "companion/profile/local_profile.h"
#include "companion/program/companion_program.h"

namespace fernquill::main {

std::filesystem::path local_companion_profile(const base::Environment& env) {
  return companion::local_profile_ensure(env);
}

boost::asio::awaitable<void> companion_bridge_run(std::filesystem::path profile, base::Environment /*env*/) {
  // The bridge runs its own event loop over the standard streams until the
  // client goes away; this worker waits for it.
  companion::run_stdio_bridge(profile);
  co_return;
}

std::filesystem::path companion_daemon_log_target(const std::filesystem::path& profile) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(profile, error);
  if (error) throw base::Error::wrap("reading the working directory", base::Error::from_errno(error.value()));
  return companion::companion_profile_locate(absolute, companion::current_executable()).daemon_log;
}

}  // namespace fernquill::main
