#pragma once

// Companion daemon children started by this client: how they are held while
// the client tracks them, checked for exit, kept or killed when the client
// lets go, and always waited for by a reaper thread so no zombie remains.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error.h"
#include "base/unique_fd.h"

namespace fernquill::companion {

namespace detail {
struct ReaperQueue;
}

// How a daemon child is started: the program as given (not canonicalised),
// its arguments after the program name, and its whole environment as
// NAME=VALUE entries. It runs in a new session with the null device on all
// three standard streams and inherits the working directory.
struct CompanionChildCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

// One started daemon child, until it is handed to its reaper or found exited.
class OwnedCompanionLaunch {
 public:
  OwnedCompanionLaunch(OwnedCompanionLaunch&&) noexcept;
  OwnedCompanionLaunch& operator=(OwnedCompanionLaunch&&) noexcept;
  OwnedCompanionLaunch(const OwnedCompanionLaunch&) = delete;
  OwnedCompanionLaunch& operator=(const OwnedCompanionLaunch&) = delete;
  // Releases (hands the child to its reaper) when still present.
  ~OwnedCompanionLaunch();

  // Starts the reaper thread, then the child. Throws base::Error:
  // "preparing the companion child reaper" or "starting shared companion",
  // each over its cause (the reaper then ends by itself).
  static OwnedCompanionLaunch spawn(const CompanionChildCommand& command);

  bool present() const noexcept { return present_; }
  pid_t pid() const noexcept { return pid_; }

  // Whether the child still runs, asked without waiting. A child found
  // exited is collected here and the record becomes empty (its reaper ends
  // without waiting). An empty record is not running. Throws "checking an
  // owned companion child" over the system error.
  bool check();

  // Sends SIGKILL (through the process descriptor when there is one).
  // Throws "terminating an owned companion child" over the system error.
  void kill();

  // Hands the child to its reaper and empties the record; the process itself
  // is left alone. When the reaper is gone the descriptors are closed and a
  // warning is logged.
  void release() noexcept;

 private:
  OwnedCompanionLaunch() = default;

  pid_t pid_ = -1;
  base::UniqueFd pidfd_;
  std::shared_ptr<detail::ReaperQueue> queue_;
  bool present_ = false;
};

// The children one caller started. With keep set, children still running at
// the end are left running (their reapers wait for them as long as this
// process lives); with keep clear they are killed first.
class OwnedCompanionLaunches {
 public:
  explicit OwnedCompanionLaunches(bool keep) : keep_(keep) {}
  OwnedCompanionLaunches(const OwnedCompanionLaunches&) = delete;
  OwnedCompanionLaunches& operator=(const OwnedCompanionLaunches&) = delete;
  ~OwnedCompanionLaunches() { release(); }

  bool keep() const noexcept { return keep_; }
  void add(OwnedCompanionLaunch launch) { launches_.push_back(std::move(launch)); }
  std::vector<OwnedCompanionLaunch>& launches() noexcept { return launches_; }

  // The end of the set: kills running children unless keep is set (failures
  // are logged), then hands every child to its reaper. Idempotent.
  void release() noexcept;

 private:
  bool keep_;
  std::vector<OwnedCompanionLaunch> launches_;
};

// "stopping owned companion launches failed: {}" with every error in its
// full form, separated by "; ".
base::Error owned_launches_stop_failure(const std::vector<base::Error>& errors);

}  // namespace fernquill::companion
