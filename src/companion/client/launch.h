#pragma once

// Getting a connection to the profile's shared companion daemon when this
// client may start one, and the connect entry of client runs.

#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "companion/client/companion_program.h"
#include "companion/client/owned_launches.h"
#include "companion/program/companion_program.h"
#include "mcp/byte_stream.h"

namespace fernquill::companion {

struct CompanionLaunchContext {
  base::Environment environment;     // the client's environment, handed to the child (cleaned)
  CompanionProgramLookup lookup;     // re-selects the program when the release pointer changed
};

// Attaches, starting the daemon child when no daemon answers: every 50 ms
// for at most 25 seconds ("local companion startup timed out; inspect
// {daemon.log}"), under "launch.lock" so that concurrent clients start one
// daemon, at most two children per program (then the startup error record
// decides the error). Refusals that mean the companion's files cannot be
// trusted end the call at once. Started children go into `launches`.
boost::asio::awaitable<std::shared_ptr<mcp::ByteStream>> companion_launch(
    std::filesystem::path profile_path, CompanionProgram program, std::optional<std::filesystem::path> release_pointer,
    OwnedCompanionLaunches& launches, CompanionLaunchContext context);

// The connection of a client run. With FERNQUILL_VERIFY_EXISTING_COMPANION
// present (whatever its value) it only attaches ("the prepared companion is
// no longer running" over the attach failure); otherwise it launches, and the
// children it started keep running after it.
boost::asio::awaitable<std::shared_ptr<mcp::ByteStream>> companion_connect(
    std::filesystem::path profile_path, CompanionProgram program, std::optional<std::filesystem::path> release_pointer,
    CompanionLaunchContext context);

}  // namespace fernquill::companion
