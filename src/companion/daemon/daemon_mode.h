#pragma once

// The process mode `--companion-daemon`: pass the secret-backend start-up
// gate, locate the profile's companion runtime directory, become the
// profile's daemon, and leave "startup-error.json" for the launching client
// when the start fails before the endpoint was published.

#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "companion/daemon/daemon_start.h"

namespace fernquill::companion {

struct DaemonModeOptions {
  ServicesBuilder build_services;
  base::Environment env;
  std::filesystem::path executable;  // empty: the running program
  std::chrono::steady_clock::duration gate_limit = std::chrono::seconds(30);
  ReleaseDecider release_decider;
  DaemonTimings timings;
  bool watch_signals = true;
};

// Returns when the daemon stopped normally or yielded to another owner;
// throws its failure otherwise (logged on target `fernquill::companion` as
// "companion daemon exited with an error").
boost::asio::awaitable<void> companion_daemon_mode(std::filesystem::path profile_path, DaemonModeOptions options);

// Writes {"pid":..,"error":..} (the redacted one-line summary) into the
// runtime directory.
void startup_error_publish(const std::filesystem::path& runtime_dir, const std::exception& failure);

}  // namespace fernquill::companion
