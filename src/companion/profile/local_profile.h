#pragma once

// The local profile that a stdio run without `--client-config` derives from
// its catalog settings, so that runs with the same settings share one
// companion and runs whose settings differ get different ones.

#include <filesystem>

#include "base/environment.h"

namespace fernquill::companion {

// Makes `path` absolute without resolving links: a relative path is joined to
// the current directory; "." components and repeated separators are dropped,
// ".." is kept. An empty path fails with "cannot make an empty path absolute".
std::filesystem::path absolute_lexically(const std::filesystem::path& path);

// ".fernquill/profiles/local-<64 hex digits>.json" under the user's home,
// created (with its private directories) when absent; an existing file is
// used as it is. The digits are SHA-256 over the compact profile text
// {"localConfig":..,"envFile":..} followed by the compact object of the
// environment's FERNQUILL_SERVER_* variables, FERNQUILL_NETWORK_STATE and
// FERNQUILL_EXECUTION_ROUTES (by name). Values enter only the digest.
std::filesystem::path local_profile_ensure(const base::Environment& env);

}  // namespace fernquill::companion
