#pragma once

// The files of one companion runtime directory. Building the set touches
// nothing on disk.

#include <filesystem>

namespace fernquill::companion {

struct CompanionPaths {
  std::filesystem::path directory;    // the companion runtime directory
  std::filesystem::path endpoint;     // "endpoint.json", the published endpoint document
  std::filesystem::path daemon_lock;  // "daemon.lock", held by the owning daemon for its whole life
  std::filesystem::path launch_lock;  // "launch.lock", held by a client while it starts a daemon
  std::filesystem::path daemon_log;   // "daemon.log", the log of a daemon started by a client
};

CompanionPaths companion_profile_paths(std::filesystem::path directory);

}  // namespace fernquill::companion
