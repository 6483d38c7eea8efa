#pragma once

// The program a companion daemon runs from: the current executable, or the
// program of an installed release, with the stamp of the release pointer
// taken when it was chosen.

#include <filesystem>
#include <optional>

#include "companion/program/release_stamp.h"

namespace fernquill::companion {

struct CompanionProgram {
  std::filesystem::path executable;  // as held; not canonicalised
  bool current_executable = true;    // false for an installed release's program
  std::optional<ReleaseStamp> stamp;
};

}  // namespace fernquill::companion
