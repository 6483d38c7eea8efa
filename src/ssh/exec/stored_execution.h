#pragma once

// One execution of a command tool from start to end: the output store's
// writer on a queue of 32 chunks, the command on its pooled connection,
// progress every second, the stored-output summary, the history hook and
// the registry entry finished. Meant to run as its own task, so the
// bookkeeping completes even when the waiting tool call has gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"
#include "confirmation/progress.h"
#include "output_store/output_storage.h"
#include "output_store/stored_output.h"
#include "ssh/exec/active_commands.h"
#include "ssh/exec/command_request.h"
#include "ssh/exec/exec_result.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

struct ExecutionOutcome {
  ExecPumpResult result;
  std::int32_t exit_code = 0;
  bool timed_out = false;
  std::optional<std::string> signal;
  std::optional<TerminationRecord> termination;
  output_store::StoredOutput stored;
};

struct ExecutionJob {
  std::string tool;   // the MCP tool that started it
  std::string label;  // the target as the tool shows it
  std::string command;
  std::optional<std::string> stdin_bytes;
  std::uint64_t timeout_ms = 0;
  std::uint64_t max_output_bytes = 0;
  PtySettings pty;
  std::optional<SandboxSettings> sandbox;
  std::optional<CommandRecheck> plan_stamp;
  StopHandlePtr stop;
  confirmation::ProgressReporter progress;  // empty: no progress token
  SshRuntime runtime;
  config::ServerConfig target;
  ActiveCommandRegistryPtr registry;
  std::uint64_t number = 0;  // of the registry entry
  bool store_enabled = true;  // false inside the center: nothing is stored
  std::shared_ptr<output_store::OutputStorage> storage;
  // Writes the command history record; not called for a command that never
  // started.
  std::function<void(const ExecutionOutcome&)> record_history;
};

// The tool code a tool passes to the launch.
UserCommand user_command_of_tool(std::string_view tool);

// Exit code, timed-out flag, signal and termination record of a result.
void execution_outcome_fill(ExecutionOutcome& outcome);

// Fails with the execution path's error; when part of the output had been
// stored, the files are kept (the outcome is unknown and they are the
// evidence) and the error names them.
boost::asio::awaitable<ExecutionOutcome> exec_with_stored_output(ExecutionJob job);

}  // namespace fernquill::ssh
