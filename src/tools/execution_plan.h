#pragma once

// The plan of one command: the resolved server, its policy checked, the
// working directory, sandbox, terminal and job limits worked out, the
// guard's decision about the command, and one digest (the plan stamp) over
// everything that decides what will run. A confirmation is bound to the
// stamp; the run executes exactly the planned command.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/secret.h"
#include "config/server_config.h"
#include "confirmation/confirmation_gate.h"
#include "confirmation/confirmation_store.h"
#include "guard/assessment.h"
#include "guard/dialect.h"
#include "ssh/runtime/command_target.h"
#include "ssh/runtime/runtime.h"
#include "tools/execution_options.h"

namespace fernquill::tools {

inline constexpr std::string_view kExecutionPlanLabel = "fernquill-execution-plan-v1";
inline constexpr std::uint64_t kDefaultLogLimitBytes = 67108864;

struct SandboxPlan {
  std::string profile;  // "workspace" or "process"
  std::optional<std::string> cwd;
  bool cwd_declared = false;
  std::vector<std::string> writable;  // the accepted writablePaths
  std::vector<std::string> roots;     // the server's sandbox_writable_roots
};

struct TerminalRequest {
  std::uint32_t cols = 120;
  std::uint32_t rows = 40;
};

struct JobLimits {
  std::optional<std::uint64_t> max_runtime_ms;
  std::uint64_t log_limit_bytes = kDefaultLogLimitBytes;
};

struct GuardOutcome {
  guard::GuardAssessment assessment;
  guard::GuardDecision decision;
};

enum class SudoPasswordSource : std::uint16_t { none = 0, argument = 1, configured = 2 };

struct ExecutionPlan {
  ExecOptions options;
  config::ServerConfig target;
  ssh::CommandTargetStamp target_stamp{};
  std::optional<std::string> cwd;  // the effective working directory
  bool cwd_declared = false;
  std::optional<SandboxPlan> sandbox;
  std::optional<JobLimits> job;
  std::optional<TerminalRequest> pty;
  std::optional<GuardOutcome> guard;
  SudoPasswordSource sudo_source = SudoPasswordSource::none;
  confirmation::PlanDigest stamp{};

  std::string_view tool() const noexcept { return exec_kind_tool(options.kind); }
  // The sudo password the run sends on standard input: the argument, else
  // the server's configured one; nothing for the other kinds.
  std::optional<base::SecretString> sudo_password() const;
};

// Plans a command; throws the first failure (a readable sentence, or
// CodedToolError for pty_conflicts_with_sandbox). Nothing remote happens.
boost::asio::awaitable<ExecutionPlan> execute_plan_command(ExecOptions options, ssh::SshRuntime runtime,
                                                           std::shared_ptr<confirmation::ConfirmationStore> store);

// The guard's assessment: a command above 256 KiB is not analysed; the
// findings come sorted with neighbours of the same rule and segment merged.
guard::GuardAssessment guard_assess_command(std::string_view command, guard::ShellDialect dialect,
                                            std::optional<std::string_view> working_directory);

// The execution contract of the stamp: [cwd, session, sandbox, terminal].
nlohmann::ordered_json execution_contract(const ExecutionPlan& plan);

// The plan as the confirmation gate sees it; `details` holds a
// std::shared_ptr<const ExecutionPlan>.
confirmation::GatePlan gate_plan_of(ExecutionPlan plan);
const ExecutionPlan& execution_plan_of(const confirmation::GatePlan& plan);

}  // namespace fernquill::tools
