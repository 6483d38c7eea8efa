#pragma once

// The profile's "updates" lock files that a companion daemon takes: the
// secret-backend start-up gate ("identity.lock", held shared from before
// ownership until the services are built) and the release-activation gate
// ("activation.lock", held shared around each embedded-node recovery).

#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.h"
#include "companion/profile/profile_updates.h"

namespace fernquill::companion {

// Opens `name` in the updates directory for reading and writing, creating
// the directory (0700) and the file (0600) when missing.
base::UniqueFd updates_lock_file_open(const std::filesystem::path& updates_dir, std::string_view name);

// Takes a shared lock on "identity.lock" without waiting, retrying every
// 25 ms while an exclusive holder (a secret-backend conversion) has it. After
// `limit`: "secret backend conversion is still running; companion startup
// was not started"; other failures under "entering secret backend startup
// gate".
boost::asio::awaitable<base::UniqueFd> secret_backend_gate_hold(std::filesystem::path profile_path,
                                                                std::chrono::steady_clock::duration limit);

// A shared hold of "activation.lock" taken without waiting; an invalid
// descriptor when a release activation holds it. Failures: the updates
// directory's or the open's, or "checking companion activation gate".
base::UniqueFd activation_gate_try_shared(const std::filesystem::path& profile_path);

}  // namespace fernquill::companion
