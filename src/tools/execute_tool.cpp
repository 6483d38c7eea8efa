#include "tools/execute_tool.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/cancellation.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/confirmation_gate.h"
#include "output_store/error_lines.h"
#include "output_store/stored_output.h"
#include "ssh/exec/command_launch.h"
#include "ssh/exec/stored_execution.h"
#include "tools/activation_gate.h"
#include "tools/command_history.h"
#include "tools/confirmation_outcome.h"
#include "tools/guard_decision_record.h"

namespace fernquill::tools {

namespace {

using boost::asio::awaitable;
using Json = nlohmann::json;

bool on_char_boundary(std::string_view text, std::uint64_t offset) {
  if (offset == text.size()) return true;
  const auto byte = static_cast<unsigned char>(text[offset]);
  return (byte & 0xC0U) != 0x80U;
}

Json finding_segment(std::string_view command, const guard::GuardFinding& finding) {
  if (finding.start > finding.end || finding.end > command.size()) return nullptr;
  if (!on_char_boundary(command, finding.start) || !on_char_boundary(command, finding.end)) return nullptr;
  return std::string(command.substr(finding.start, finding.end - finding.start));
}

// What the run task sends back.
struct RunOutcome {
  ssh::ExecutionOutcome outcome;
  std::optional<output_store::StoredOutputContents> stored;
};

// The one-shot reply of the run task. `done` fires once the task has put
// its outcome or failure here, or has ended without either.
struct RunReply {
  std::optional<RunOutcome> outcome;
  std::exception_ptr failure;
  async::CancellationSource done;
};

// Fires the reply when the task ends, whichever way it ends.
struct ReplyOnExit {
  std::shared_ptr<RunReply> reply;
  ~ReplyOnExit() { reply->done.cancel(); }
};

struct RunTask {
  ssh::ExecutionJob job;
  std::shared_ptr<RunReply> reply;
  CommandRecord history;
};

bool is_truncated(const ssh::ExecPumpResult& result) { return result.out.truncated() || result.err.truncated(); }

awaitable<void> execute_run_task(RunTask task) {
  ReplyOnExit settle{task.reply};
  auto recorded = std::make_shared<std::optional<std::int32_t>>();
  task.job.record_history = [recorded](const ssh::ExecutionOutcome& outcome) { *recorded = outcome.exit_code; };
  std::optional<ssh::ExecutionOutcome> ended;
  try {
    auto running = ssh::exec_with_stored_output(std::move(task.job));
    ended = co_await std::move(running);
  } catch (const ssh::PlanChangedError&) {
    task.reply->failure = std::make_exception_ptr(confirmation::ConfirmationError::plan_changed());
  } catch (...) {
    task.reply->failure = std::current_exception();
  }
  if (!ended) co_return;

  RunOutcome outcome;
  if (is_truncated(ended->result)) {
    outcome.stored = ended->stored.keep();
  } else {
    // The result holds all of both streams: the stored copy is not needed.
    auto discarding = output_store::stored_output_discard(std::move(ended->stored));
    co_await std::move(discarding);
  }
  outcome.outcome = std::move(*ended);
  if (*recorded) {
    task.history.code = **recorded;
    auto appending = history_append_command(std::move(task.history));
    co_await std::move(appending);
  }
  task.reply->outcome = std::move(outcome);
}

Json result_object(const ExecutionPlan& plan, const std::string& exec_id, RunOutcome& run,
                   const std::optional<Json>& guard_member) {
  const ssh::ExecutionOutcome& outcome = run.outcome;
  const ssh::ExecPumpResult& result = outcome.result;
  const bool truncated = is_truncated(result);
  Json object = Json::object();
  object["server"] = plan.options.server;
  object["command"] = plan.options.command;
  object["execId"] = exec_id;
  object["stdout"] = exec_stream_text(result.out);
  object["stderr"] = exec_stream_text(result.err);
  object["stdoutBytes"] = result.out.total;
  object["stderrBytes"] = result.err.total;
  object["truncated"] = truncated;
  object["code"] = outcome.exit_code;
  object["timedOut"] = outcome.timed_out;
  object["signal"] = outcome.signal ? Json(*outcome.signal) : Json(nullptr);
  object["success"] = outcome.exit_code == 0 && !result.message;
  if (outcome.termination) object["termination"] = outcome.termination->to_json();
  if (result.output_incomplete) object["outputIncomplete"] = true;
  if (result.message) object["executionError"] = *result.message;
  if (truncated && run.stored) {
    Json stored = output_store::stored_output_members(*run.stored);
    for (const char* name : {"stdoutPath", "stderrPath"}) {
      Json& path = stored[name];
      if (path.is_string()) path = path_normalize_lexical(path.get<std::string>());
    }
    object.update(stored);
  }
  if (guard_member) object["guard"] = *guard_member;
  if (plan.pty) object["pty"] = Json{{"cols", plan.pty->cols}, {"rows", plan.pty->rows}};
  return object;
}

awaitable<confirmation::GatePlan> plan_for_gate(ExecOptions options, ssh::SshRuntime runtime,
                                                std::shared_ptr<confirmation::ConfirmationStore> store) {
  auto planning = execute_plan_command(std::move(options), std::move(runtime), std::move(store));
  ExecutionPlan plan = co_await std::move(planning);
  co_return gate_plan_of(std::move(plan));
}

awaitable<Json> run_from_gate(confirmation::GatePlan plan, std::shared_ptr<ToolServer> server,
                              ToolRequestContext context) {
  RunRequest request;
  request.plan = std::any_cast<std::shared_ptr<const ExecutionPlan>>(plan.details);
  request.server = std::move(server);
  request.context = std::move(context);
  auto running = execute_tool_run(std::move(request));
  co_return co_await std::move(running);
}

confirmation::ConfirmationOwner confirmation_owner(const ToolServerState& state) {
  confirmation::ConfirmationOwner owner;
  if (state.caller_identity) owner.id = *state.caller_identity;
  return owner;
}

}  // namespace

std::string exec_stream_text(const ssh::StreamOutput& stream) {
  std::string text = output_store::utf8_lossy(stream.head);
  if (!stream.truncated()) return text;
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  const std::uint64_t omitted = stream.total - stream.head.size() - stream.tail.size();
  text += "[... " + std::to_string(omitted) + " bytes omitted ...]\n";
  text += output_store::utf8_lossy(stream.tail);
  return text;
}

std::string path_normalize_lexical(std::string_view path) {
  std::string out;
  const bool rooted = path.starts_with('/');
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t next = std::min(path.find('/', at), path.size());
    if (next > at) {
      if (!out.empty() && out != "/") out.push_back('/');
      out.append(path.substr(at, next - at));
    }
    at = next + 1;
    if (rooted && out.empty()) out = "/";
  }
  if (rooted && out.empty()) out = "/";
  return out;
}

std::string execute_remote_command(const ExecutionPlan& plan) {
  std::string line = plan.options.command;
  if (plan.cwd) {
    line = ssh::server_platform_is_windows(plan.target) ? powershell_cwd_command(*plan.cwd, line)
                                                        : posix_cwd_command(*plan.cwd, line);
  }
  if (plan.options.kind == ExecKind::sudo) line = sudo_command(line, plan.sudo_source != SudoPasswordSource::none);
  return line;
}

std::optional<Json> execute_guard_member(const ExecutionPlan& plan, const ToolRequestContext& context) {
  if (!plan.guard) return std::nullopt;
  const guard::GuardDecision& decision = plan.guard->decision;
  if (decision.kind == guard::GuardDecision::Kind::confirm && !decision.findings.empty()) {
    const guard::GuardFinding& first = decision.findings.front();
    const bool mrtr =
        context.protocol_version && *context.protocol_version == confirmation::input_required_protocol_version;
    return Json{{"rule", std::string(first.code)},
                {"segment", finding_segment(plan.options.command, first)},
                {"action", "confirm"},
                {"confirmedVia", mrtr ? "mrtr" : "elicitation"},
                {"protocolVersion", context.protocol_version ? Json(*context.protocol_version) : Json(nullptr)},
                {"client", context.client_label ? Json(*context.client_label) : Json(nullptr)}};
  }
  if (!plan.guard->assessment.assessed()) return Json{{"assessment", "not_assessed"}};
  return std::nullopt;
}

awaitable<Json> execute_tool_run(RunRequest request) {
  const ExecutionPlan& plan = *request.plan;
  const ToolServerState& state = request.server->state();
  const std::optional<Json> guard_member = execute_guard_member(plan, request.context);

  auto entering = update_gate_enter_operation(state.installed_release_dir, plan.tool());
  ActivationHold hold = co_await std::move(entering);

  ssh::CommandRecheck recheck{plan.options.server, plan.target_stamp, nullptr};
  bool changed = false;
  try {
    auto checking = ssh::command_target_recheck(state.runtime, recheck);
    co_await std::move(checking);
  } catch (const ssh::PlanChangedError&) {
    changed = true;
  }
  if (changed) throw confirmation::ConfirmationError::plan_changed();

  ssh::ExecutionJob job;
  job.tool = std::string(plan.tool());
  job.label = plan.options.server;
  job.command = execute_remote_command(plan);
  if (auto password = plan.sudo_password()) {
    const base::SecretString line = exec_password_line(*password);
    job.stdin_bytes = std::string(line.reveal());
  }
  job.timeout_ms = plan.options.timeout_ms;
  job.max_output_bytes = plan.options.max_output_bytes;
  if (plan.pty) job.pty = ssh::PtySettings{true, plan.pty->cols, plan.pty->rows};
  if (plan.sandbox) {
    job.sandbox = ssh::SandboxSettings{plan.sandbox->profile, plan.sandbox->cwd, plan.sandbox->cwd_declared,
                                       plan.sandbox->writable, plan.sandbox->roots};
  }
  job.plan_stamp = recheck;
  job.stop = ssh::StopHandle::make(ssh::StopCause::cancelled, request.context.cancellation);
  job.progress = request.context.progress;
  job.runtime = state.runtime;
  job.target = plan.target;
  job.storage = state.outputs;
  // The center keeps no command output of its callers.
  job.store_enabled = !state.center;
  job.registry = state.commands;
  if (!job.registry) throw base::Error("this tool server keeps no registry of running commands");
  const ssh::ActiveCommand entry =
      job.registry->register_command(plan.options.server, job.tool, state.runtime.instance_number, job.stop);
  job.number = entry.number;
  const std::string exec_id = ssh::format_exec_id(entry.stamp, entry.number);

  RunTask task;
  task.job = std::move(job);
  task.reply = std::make_shared<RunReply>();
  task.history.tool = std::string(plan.tool());
  task.history.server = plan.options.server;
  task.history.command = plan.options.command;
  task.history.guard = guard_member;
  if (plan.target.audit_log) task.history.audit_path = std::filesystem::path(*plan.target.audit_log);
  task.history.subject = state.caller_identity;
  std::shared_ptr<RunReply> reply = task.reply;

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, execute_run_task(std::move(task)), boost::asio::detached);
  const async::CancellationToken settled = reply->done.token();
  auto waiting = settled.wait();
  co_await std::move(waiting);
  hold.release();

  if (reply->failure) std::rethrow_exception(reply->failure);
  if (!reply->outcome) throw base::Error(std::string(kRunWithoutResult));
  Json object;
  try {
    object = result_object(plan, exec_id, *reply->outcome, guard_member);
  } catch (const std::exception& error) {
    throw base::Error::wrap("encoding the command result", base::Error(error.what()));
  }
  co_return object;
}

awaitable<CommandOutcome> execute_tool_entry(ToolCall call, ExecKind kind) {
  std::string server = tool_arg_required_str(call.arguments, "server");
  std::string command = tool_arg_required_str(call.arguments, "command");
  ExecOptions options = parse_exec_options(kind, std::move(server), std::move(command), call.arguments);

  const ToolServerState& state = call.state();
  std::shared_ptr<GuardDecisionSink> sink = state.decision_audit;
  GuardDecisionCaller caller{call.context.protocol_version, call.context.client_label};

  confirmation::GateHooks hooks;
  hooks.plan = [options, runtime = state.runtime, store = state.confirmations] {
    return plan_for_gate(options, runtime, store);
  };
  hooks.record = [sink, caller](const confirmation::GatePlan& plan, std::string_view decision,
                                std::string_view outcome) {
    const std::vector<const ExecutionPlan*> plans{&execution_plan_of(plan)};
    execute_record_guard_decision(sink.get(), decision, outcome, plans, caller);
  };
  hooks.run = [server = call.server, context = call.context](confirmation::GatePlan plan) {
    return run_from_gate(std::move(plan), server, context);
  };
  const confirmation::ConfirmationContext context = call.context.confirmation_context();
  auto gate = confirmation::execute_confirmation_gate(*state.confirmations, confirmation_owner(state), context,
                                                      std::move(hooks));
  confirmation::GateResult result = co_await std::move(gate);
  co_return command_outcome(std::move(result));
}

}  // namespace fernquill::tools
