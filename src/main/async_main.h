#pragma once

#include <boost/asio/awaitable.hpp>

#include "main/invocation.h"

namespace fernquill::main {

// The default log filter: info, with the MCP library's service messages at
// warn.
inline constexpr std::string_view kDefaultLogFilter = "info,fernquill::mcp=warn";

// Logging to standard error, or to the daemon's log file for a companion
// daemon run ("--companion-daemon --client-config <profile>", exactly).
void logging_setup(const Invocation& invocation);

// The start-up sequence: logging, then the subcommand runners (setup,
// update, companion, center), then the server options and exactly one role:
// the stdio bridge, the center or the local Streamable HTTP server. A
// failure is thrown as base::Error.
boost::asio::awaitable<void> async_main(Invocation invocation);

}  // namespace fernquill::main
