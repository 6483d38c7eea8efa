#pragma once

// Which program runs, or is to run, the companion of a profile: the running
// program itself, or the installed release that the installation's active
// release pointer names.

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "companion/program/release_stamp.h"

namespace fernquill::companion {

struct CompanionProgramRecord {
  std::filesystem::path executable;  // canonical
  bool running_program = true;       // false: an installed release

  friend bool operator==(const CompanionProgramRecord&, const CompanionProgramRecord&) = default;
};

// Reads and verifies the installed release that an installation root's
// active release pointer names (with "rollback.json" as the fallback). The
// updater provides it; a program without one cannot serve an installed
// profile.
using InstalledReleaseReader = std::function<CompanionProgramRecord(const std::filesystem::path& installation_root)>;

// The companion program of a profile. The running program (the canonical
// current executable) when FERNQUILL_PIN_EXECUTABLE is set, when the
// canonical profile path is not "connection.json" in a directory named
// ".fernquill", or when that installation has neither "bin/launcher.sha256"
// nor "bin/fernquill"; otherwise what `installed` reads for the
// installation. Failures are returned unchanged.
CompanionProgramRecord companion_program_lookup(const std::filesystem::path& profile_path,
                                                const base::Environment& env,
                                                const InstalledReleaseReader& installed);

using CompanionProgramLookup = std::function<CompanionProgramRecord(const std::filesystem::path& profile_path)>;

using CompanionProgramResolution = std::pair<CompanionProgramRecord, std::optional<ReleaseStamp>>;

// Runs the lookup on the blocking pool together with the stamp of the
// pointer file (taken first; absent without a pointer path). A lookup error
// comes back unchanged; a task that produced no result fails with "reading
// the companion release record".
boost::asio::awaitable<CompanionProgramResolution> companion_program_resolve(
    std::filesystem::path profile_path, std::optional<std::filesystem::path> pointer, CompanionProgramLookup lookup);

// The canonical path of the running program ("/proc/self/exe").
std::filesystem::path current_executable();

}  // namespace fernquill::companion
