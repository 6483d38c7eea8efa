#pragma once

// Becoming a profile's companion daemon: ownership through "daemon.lock",
// removal of a stale endpoint document, the shared services of the profile,
// the loopback listener, the run loop, and the shutdown in a fixed order.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "base/unique_fd.h"
#include "companion/daemon/daemon_services.h"
#include "companion/daemon/run_loop.h"
#include "companion/ipc/companion_paths.h"
#include "companion/profile/profile.h"

namespace fernquill::companion {

// What the start knows when it builds the services of a profile.
struct ServicesRequest {
  Profile profile;
  std::filesystem::path canonical_profile;
  std::filesystem::path devices_dir;
  base::Environment env;
};

// Builds the shared services of a profile (the SSH runtime and what hangs on
// it). A failure ends the start with that error.
using ServicesBuilder = std::function<std::shared_ptr<DaemonServices>(const ServicesRequest& request)>;

struct DaemonStartInput {
  std::filesystem::path profile_path;
  CompanionPaths paths;
  // Set by the run loop once "endpoint.json" is written.
  std::shared_ptr<std::atomic<bool>> published = std::make_shared<std::atomic<bool>>(false);
  // The shared hold of the secret-backend start-up gate; released once the
  // services are built, and on every earlier exit.
  base::UniqueFd gate_hold;
  ServicesBuilder build_services;
  base::Environment env;  // FERNQUILL_LAUNCHER_PID is recorded in the log

  // Passed on to the run loop.
  ActivationGate activation_gate;
  ReleaseDecider release_decider;
  DaemonTimings timings;
  bool watch_signals = true;
};

// The run loop's stop reason, or nothing when another daemon owns the
// profile (logged as yielded; nothing was touched). Throws when ownership
// cannot be decided ("timed out waiting for companion owner lock readers",
// the lock primitives' errors), when the stale endpoint cannot be removed
// ("withdrawing stale companion endpoint"), when the profile, the services
// or the devices directory fail, when the listener cannot be bound (after
// the services were shut down), or when the run loop fails.
boost::asio::awaitable<std::optional<std::string>> companion_daemon_start(DaemonStartInput input);

}  // namespace fernquill::companion
