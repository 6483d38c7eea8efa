#pragma once

// Running a command and getting its whole output back, for the system's own
// commands (probes, scripts, tools that read a command's answer). Such a
// command never goes through the file agent, keeps at most 2 MiB of each
// stream and is refused rather than cut when it prints more, and a run that
// did not end cleanly is an error that says why its output cannot be
// trusted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"
#include "ssh/command_forms/collected_output.h"
#include "ssh/channel/native_channel.h"
#include "ssh/exec/command_request.h"
#include "ssh/exec/exec_result.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

inline constexpr std::uint64_t kCollectLimit = 2'097'152;

// The streams as UTF-8 text, invalid sequences replaced by U+FFFD.
struct CollectedText {
  std::string out;
  std::string err;
  std::int32_t exit_code = 0;
};

// Checks out the target's pooled connection and launches the request on it;
// an already stopped request gives NotStarted without touching the pool.
// The request (and with it its chunk-queue sender) is gone when this ends.
boost::asio::awaitable<ExecPumpResult> exec_on_pooled_connection(SshRuntime runtime, config::ServerConfig target,
                                                                 CommandRequest request);

// An internal command with a time limit in milliseconds (0: none).
boost::asio::awaitable<CollectedOutput> exec_run_collected(SshRuntime runtime, config::ServerConfig target,
                                                           std::string command, std::optional<std::string> stdin_bytes,
                                                           std::uint64_t timeout_ms);

// Runs the pump directly on an open channel, without any limit of its own:
// the caller bounds it.
boost::asio::awaitable<CollectedOutput> exec_collect_output(std::unique_ptr<NativeChannel> channel,
                                                            std::string command_line,
                                                            std::optional<std::string> stdin_bytes);

// Resolves the server name (or route address) first.
boost::asio::awaitable<CollectedText> exec_on_server(SshRuntime runtime, std::string server, std::string command,
                                                     std::optional<std::string> stdin_bytes, std::uint64_t timeout_ms);
boost::asio::awaitable<CollectedText> exec_resolved_command(SshRuntime runtime, std::string server,
                                                            std::string command, std::uint64_t timeout_ms);

CollectedOutput collected_output_result(ExecPumpResult result);
std::int32_t collected_exit_code(const ExecPumpResult& result);
CollectedText collected_output_to_text(CollectedOutput output);

}  // namespace fernquill::ssh
