#include "companion/ipc/companion_paths.h"

#include <utility>

namespace fernquill::companion {

CompanionPaths companion_profile_paths(std::filesystem::path directory) {
  CompanionPaths paths;
  paths.endpoint = directory / "endpoint.json";
  paths.daemon_lock = directory / "daemon.lock";
  paths.launch_lock = directory / "launch.lock";
  paths.daemon_log = directory / "daemon.log";
  paths.directory = std::move(directory);
  return paths;
}

}  // namespace fernquill::companion
