#pragma once

// The login-shell probe: whether the server's login shell keeps POSIX
// single-quoted text literal, learned once per SSH session, optionally
// carrying one more command in the same exec.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "ssh/command_forms/collected_output.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh {

struct ShellProbeResult {
  CollectedOutput output;  // with the marker cut out of stdout
  bool quotes_preserved = false;
};

// How long callers let the probe run.
inline constexpr std::chrono::seconds kShellProbeDeadline{15};

// Runs the probe (with `extra_command` after it, whose exit code becomes the
// result's) unless the answer for the current session is known; with a
// known answer only `extra_command` runs (nothing at all when it is empty).
// Has no deadline of its own. Channel and collection errors are returned
// unchanged and cache nothing.
boost::asio::awaitable<ShellProbeResult> posix_shell_probe(PooledConnection& connection, std::string extra_command,
                                                           ChannelCollector collect);

// Succeeds when the login shell keeps single quotes; fails with
// "login shell quoting probe timed out" after 15 s, with
// "unsupported_login_shell: ..." when it does not, or with the probe's error.
boost::asio::awaitable<void> login_shell_quoting_check(PooledConnection& connection, ChannelCollector collect);

}  // namespace fernquill::ssh
