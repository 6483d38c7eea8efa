#pragma once

// The profile's "updates" directory: where the release pointer and the lock
// files of release activation and secret-backend conversion live.

#include <filesystem>

namespace fernquill::companion {

// The canonical profile path's parent joined with "updates". Fails with the
// canonicalisation error or "profile has no parent".
std::filesystem::path profile_updates_dir(const std::filesystem::path& profile_path);

}  // namespace fernquill::companion
