#pragma once

// The command launch: runs one command request on a pooled connection the
// caller holds and returns one outcome. It chooses the route (native POSIX
// under the login shell and the timeout watchdog, or the remote file agent
// when the command needs it), checks the stop handle before anything starts,
// re-checks the plan just before the command starts, and tells the pool when
// the connection's transport failed. Nothing is ever retried: a command
// whose fate is unknown is reported as such.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"
#include "ssh/exec/command_request.h"
#include "ssh/exec/exec_result.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh {

struct SshRuntime;

inline constexpr std::string_view kHelperUnavailable = "required helper execution is unavailable";

// The lease stays the caller's; the launch only borrows it.
boost::asio::awaitable<ExecPumpResult> exec_launch(const SshRuntime& runtime, const config::ServerConfig& target,
                                                   std::shared_ptr<PoolLease> lease, CommandRequest& request);

// A NotStarted result when the handle is already stopped.
std::optional<ExecPumpResult> stopped_before_start_outcome(const StopHandlePtr& stop);

// `platform` is "windows" in any ASCII case.
bool server_platform_is_windows(const config::ServerConfig& server);

// The command line the login shell gets under a pseudo-terminal: terminal
// echo is turned off first, and, when input follows, the marker is printed
// once it is off (the pump writes the input only after it). Echo that
// cannot be turned off withholds the input and fails the command.
std::string pty_command_line(std::string_view line, bool input_follows);
inline constexpr std::string_view kInputReadyMarker = "[fernquill:input-ready]";

// Makes the login shell replace itself with the command's leading program,
// so that the SSH "signal" request (sent to the login shell's process group)
// reaches that program and what it runs, whatever the login shell.
std::string exec_in_login_group(std::string_view line);

}  // namespace fernquill::ssh
