#pragma once

// Turns a command text into the exact command line the server's login shell
// receives, with the time limit the remote side enforces and how long the
// output pump itself waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"
#include "ssh/command_forms/collected_output.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh {

struct WrappedCommand {
  std::string command_line;
  std::optional<std::chrono::seconds> remote_limit;
  std::optional<std::chrono::milliseconds> local_deadline;
};

// The Windows command forms, which live with the Windows launch code above
// this library.
struct WindowsCommandForms {
  // Whether the server's default SSH shell is a PowerShell (not cmd.exe);
  // fails with the discovery's error.
  std::function<boost::asio::awaitable<bool>(PooledConnection& connection)> default_shell_is_powershell;
  // The encoded PowerShell command line of a script.
  std::function<std::string(std::string_view script)> encoded_command;
};

// What wrapping borrows from its caller: the probe's output collection and,
// for Windows servers, the Windows forms.
struct CommandFormHooks {
  ChannelCollector collect;
  WindowsCommandForms windows;
};

// Wraps `command` for the server (`platform` of `server` decides POSIX or
// Windows) with a limit of `limit_ms` milliseconds, 0 for none. POSIX runs
// the login-shell quoting check and, with a limit, learns once per
// connection whether `timeout` works.
boost::asio::awaitable<WrappedCommand> exec_wrap_with_timeout(PooledConnection& connection,
                                                              const config::ServerConfig& server, std::string command,
                                                              std::uint64_t limit_ms, CommandFormHooks hooks);

}  // namespace fernquill::ssh
