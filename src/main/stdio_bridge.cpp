#include "main/stdio_bridge.h"

#include "main/not_built.h"

namespace fernquill::main {

std::filesystem::path local_companion_profile(const base::Environment& /*env*/) {
  throw not_built("the stdio bridge to the companion daemon");
}

boost::asio::awaitable<void> companion_bridge_run(std::filesystem::path /*profile*/, base::Environment /*env*/) {
  throw not_built("the stdio bridge to the companion daemon");
  co_return;
}

std::filesystem::path companion_daemon_log_target(const std::filesystem::path& /*profile*/) {
  throw not_built("the companion daemon");
}

}  // namespace fernquill::main
