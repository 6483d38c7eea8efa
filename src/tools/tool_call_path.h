#pragma once

// The common path of every call of one of the 44 tools: the center checks,
// the release-activation gate, the body, progress at start and end, the
// removal of STUN key secrets, and the conversion of outcomes and failures
// into call results.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/server_handler.h"
#include "tools/tool_outcome.h"
#include "tools/tool_server.h"

namespace fernquill::tools {

// The center's check of an ssh_server_manage call: the refusal message, or
// nothing when the call may run (then `installHelper` is set to false in
// `arguments`).
std::optional<std::string> center_server_manage_check(nlohmann::json& arguments);

// Runs one call and never fails: failures become call results with the error
// flag. A command tool may answer with an input-required result.
boost::asio::awaitable<mcp::ToolCallOutcome> tool_call_run(std::shared_ptr<ToolServer> server, std::string name,
                                                           nlohmann::json arguments, ToolRequestContext context);

// The call result of a finished body.
mcp::CallToolResult tool_outcome_result(ToolOutcome outcome);

// The call result of a failed call; an error without a code is logged as
// "MCP tool failed".
mcp::CallToolResult tool_failure_result(std::string_view name, std::exception_ptr error);
mcp::CallToolResult tool_failure_result(std::string_view name, const base::Error& error);

// The tool error object of an error: {"success": false, "error"} plus "code"
// for coded errors.
nlohmann::json tool_error_json(std::exception_ptr error);

// The text of a JSON value as results show it: two-space indentation,
// members in name order, UTF-8 left as it is.
std::string tool_pretty_json(const nlohmann::json& value);

}  // namespace fernquill::tools
