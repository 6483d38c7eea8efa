#pragma once

// Every standard-input launch is a bridge to a companion daemon: the one of
// the private profile the client named, or the one of the local profile
// written for the local catalog. No MCP server runs in the bridge process.
// These are the program's entry points into the companion's client side.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"

namespace fernquill::main {

// Writes the private local companion profile for the local catalog and
// returns its path.
std::filesystem::path local_companion_profile(const base::Environment& env);

// Connects standard input and output to the companion daemon of `profile`
// (starting it when needed) and relays MCP messages until the bridge ends.
boost::asio::awaitable<void> companion_bridge_run(std::filesystem::path profile, base::Environment env);

// The log file of a companion daemon run for `profile` ("daemon.log" among
// the profile's run-time files).
std::filesystem::path companion_daemon_log_target(const std::filesystem::path& profile);

}  // namespace fernquill::main
