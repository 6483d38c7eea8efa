#pragma once

// ssh_execute and ssh_execute_sudo: one command on one catalog server, from
// the parsed arguments through the plan, the guard and the user's
// confirmation to the run, answered with one result object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ssh/exec/output_window.h"
#include "tools/execution_plan.h"
#include "tools/tool_body_table.h"

namespace fernquill::tools {

inline constexpr std::string_view kRunWithoutResult = "the task that ran the command ended without a result";

// What a run needs besides its plan: who called, how to report progress,
// and the tool server's state.
struct RunRequest {
  std::shared_ptr<const ExecutionPlan> plan;
  std::shared_ptr<ToolServer> server;
  ToolRequestContext context;
};

// The body of ssh_execute (kind execute) or ssh_execute_sudo (kind sudo).
boost::asio::awaitable<CommandOutcome> execute_tool_entry(ToolCall call, ExecKind kind);

// Runs a planned command and returns its result object. The plan is checked
// against a fresh resolution first; nothing remote happens before that.
boost::asio::awaitable<nlohmann::json> execute_tool_run(RunRequest request);

// The command the server runs: the working-directory prefix, then the sudo
// form for ssh_execute_sudo. The command text itself is never changed.
std::string execute_remote_command(const ExecutionPlan& plan);

// A stream as the result shows it: head and tail around the marker line
// "[... {} bytes omitted ...]" when bytes were left out.
std::string exec_stream_text(const ssh::StreamOutput& stream);

// The path rebuilt from its components: repeated and trailing separators
// dropped, "." and ".." kept as written; nothing is looked up on disk.
std::string path_normalize_lexical(std::string_view path);

// The result's "guard" member, or nothing.
std::optional<nlohmann::json> execute_guard_member(const ExecutionPlan& plan, const ToolRequestContext& context);

}  // namespace fernquill::tools
