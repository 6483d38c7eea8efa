#include "ssh/exec/stored_execution.h"

#include "output_store/stored_execution.h"
#include "ssh/exec/command_collect.h"

namespace fernquill::ssh {

namespace {

using boost::asio::awaitable;

bool never_started(const ExecPumpResult& result) {
  return result.exit.kind == ExitOutcome::Kind::not_started || result.stop.before_start;
}

std::optional<TerminationRecord> termination_of(const ExecPumpResult& result) {
  std::optional<TerminationRecord> termination;
  if (result.exit.kind == ExitOutcome::Kind::timed_out && !result.stop.reason) {
    TerminationRecord& record = termination.emplace(StopCause::timeout);
    record.state.emplace("terminated");
    record.mechanism.emplace("remote_wrapper");
    record.scope.emplace("process_group");
    record.confirmed = true;
    return termination;
  }
  if (!result.stop.reason) return termination;
  TerminationRecord& record = termination.emplace(*result.stop.reason);
  if (never_started(result)) {
    record.state.emplace("not_started");
    record.confirmed = true;
    return termination;
  }
  const bool ended = result.stop.drained || result.stop.exit_evidence;
  record.state.emplace(ended ? "terminated" : "unknown");
  const bool signalled = result.stop.signal_sent;
  record.mechanism.emplace(signalled ? "ssh_signal" : "channel_close");
  record.scope.emplace(signalled ? "process_group" : "unverified");
  record.confirmed = ended && result.stop.exit_evidence;
  return termination;
}

std::string joined_chain(const base::Error& error) { return error.full(); }

}  // namespace

UserCommand user_command_of_tool(std::string_view tool) {
  if (tool == "ssh_execute_sudo") return UserCommand::sudo;
  if (tool == "ssh_execute_group") return UserCommand::group;
  return UserCommand::execute;
}

void execution_outcome_fill(ExecutionOutcome& outcome) {
  const ExitOutcome& ended = outcome.result.exit;
  outcome.timed_out = false;
  outcome.signal.reset();
  switch (ended.kind) {
    case ExitOutcome::Kind::exited:
      outcome.exit_code = ended.code;
      break;
    case ExitOutcome::Kind::timed_out:
    case ExitOutcome::Kind::deadline_stopped:
      outcome.exit_code = 124;
      outcome.timed_out = true;
      break;
    case ExitOutcome::Kind::signalled:
      outcome.exit_code = -1;
      outcome.signal = ended.signal;
      break;
    case ExitOutcome::Kind::interrupted:
    case ExitOutcome::Kind::not_started:
      outcome.exit_code = -1;
      break;
  }
  outcome.termination = termination_of(outcome.result);
}

awaitable<ExecutionOutcome> exec_with_stored_output(ExecutionJob job) {
  const std::uint64_t head = job.max_output_bytes / 2;
  const std::uint64_t tail = job.max_output_bytes - head;

  CommandRequest request;
  request.stdin_bytes = std::move(job.stdin_bytes);
  request.command = job.command;
  request.timeout_ms = job.timeout_ms;
  request.head_limit = head;
  request.tail_limit = tail;
  request.stop = job.stop;
  request.sandbox = job.sandbox;
  request.plan_stamp = job.plan_stamp;
  request.pty = job.pty;
  request.user_command = user_command_of_tool(job.tool);

  output_store::ExecutionProgress progress;
  progress.label = job.label;
  if (job.progress) {
    progress.report = [reporter = job.progress](std::uint64_t position, std::optional<std::uint64_t> total,
                                                std::string message, bool immediate) {
      confirmation::mcp_progress_report(reporter, position, total, std::move(message), immediate);
    };
  }

  // The path owns the request (and with it a copy of the queue's sender);
  // its end closes the queue for the writer.
  auto shared_request = std::make_shared<CommandRequest>(std::move(request));
  const SshRuntime runtime = job.runtime;
  const config::ServerConfig target = job.target;
  output_store::ExecutionPath<ExecPumpResult> path =
      [shared_request, runtime, target](output_store::ChunkSender sender,
                                        std::shared_ptr<std::atomic<std::uint64_t>> captured) {
        CommandRequest taken = std::move(*shared_request);
        taken.chunk_queue = std::move(sender);
        taken.byte_counter = std::move(captured);
        return exec_on_pooled_connection(runtime, target, std::move(taken));
      };
  auto storage = job.storage ? job.storage : output_store::OutputStorage::process();
  auto running = output_store::run_with_stored_output<ExecPumpResult>(std::move(path), job.max_output_bytes,
                                                                      job.store_enabled, std::move(progress),
                                                                      std::move(storage));
  output_store::ExecutionWithOutput<ExecPumpResult> ended = co_await std::move(running);

  if (!ended.result) {
    std::string text = "the command failed";
    base::Error error(text);
    try {
      std::rethrow_exception(ended.failure);
    } catch (const base::Error& failure) {
      error = failure;
    } catch (const std::exception& failure) {
      error = base::Error(failure.what());
    }
    if (job.registry) job.registry->finish(job.number, CommandErrorStatus{joined_chain(error)});
    if (ended.kept_output) {
      // The files stay: the command may have run, and they are the evidence.
      base::Error named(error.message() + "; " + *ended.kept_output, error.kind());
      if (is_transport_failure(error)) named.mark(base::ErrorMark::connection_failure);
      throw named;
    }
    throw error;
  }

  ExecutionOutcome outcome;
  outcome.result = std::move(*ended.result);
  outcome.stored = std::move(ended.stored);
  execution_outcome_fill(outcome);
  if (job.record_history && !never_started(outcome.result)) job.record_history(outcome);
  if (job.registry) job.registry->finish(job.number, CommandExitStatus{outcome.exit_code, outcome.termination});
  co_return outcome;
}

}  // namespace fernquill::ssh
