#pragma once

// The companion runtime directory of one program and one profile: where the
// daemon of that pair keeps "endpoint.json", its locks, its log and its
// start-up error record.

#include <filesystem>
#include <string>

#include "companion/ipc/companion_paths.h"

namespace fernquill::companion {

using CompanionLocation = CompanionPaths;

// The key directory "runtime/<64 hex digits>" beside the canonical profile
// path, created (mode 0700) when missing. The digits are SHA-256 over the
// canonical executable path, a zero byte, the canonical profile path, a zero
// byte, then "center\0<endpoint>" for center-bound profiles or
// "local\0<localConfig>[\0<envFile>]" for local ones. Failures: "locating
// private companion profile" (over the system error), the executable's
// system error, the profile's load error, "profile has no parent directory",
// or the directory creation failure.
CompanionLocation companion_profile_locate(const std::filesystem::path& profile_path,
                                           const std::filesystem::path& executable_path);

// The bytes of a path read as UTF-8, every invalid sequence replaced by
// U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace fernquill::companion
