#include "tools/job_result.h"

#include <limits>

#include "tools/job_output_slice.h"

namespace fernquill::tools {

std::string_view job_state_word(JobState state) noexcept {
  switch (state) {
    case JobState::starting: return "starting";
    case JobState::running: return "running";
    case JobState::lost: return "lost";
    case JobState::never_started: return "never_started";
    case JobState::exited: return "exited";
    case JobState::cancelled: return "cancelled";
    case JobState::timeout: return "timeout";
    case JobState::start_failed: return "start_failed";
  }
  return "lost";
}

std::string_view job_end_reason_word(JobEndReason reason) noexcept {
  switch (reason) {
    case JobEndReason::exited: return "exited";
    case JobEndReason::timeout: return "timeout";
    case JobEndReason::cancelled: return "cancelled";
  }
  return "exited";
}

std::string_view job_cleanup_word(JobCleanup cleanup) noexcept {
  switch (cleanup) {
    case JobCleanup::not_requested: return "not_requested";
    case JobCleanup::confirmed: return "confirmed";
    case JobCleanup::unconfirmed: return "unconfirmed";
  }
  return "unconfirmed";
}

std::string_view job_stream_word(JobStream stream) noexcept {
  return stream == JobStream::standard_error ? "stderr" : "stdout";
}

namespace {

nlohmann::json optional_time(const std::optional<std::int64_t>& time) {
  if (!time) return nullptr;
  return *time;
}

void add_terminal(nlohmann::json& out, const JobTerminal& terminal) {
  out["reason"] = job_end_reason_word(terminal.reason);
  out["exitCode"] = nullptr;
  out["signal"] = nullptr;
  if (const auto* code = std::get_if<JobExitCode>(&terminal.exit)) out["exitCode"] = code->code;
  if (const auto* signal = std::get_if<JobExitSignal>(&terminal.exit)) out["signal"] = signal->name;
  out["cleanup"] = job_cleanup_word(terminal.cleanup);
  out["outputIncomplete"] = terminal.output_incomplete;
  if (terminal.execution_error) out["executionError"] = *terminal.execution_error;
  if (terminal.sandbox) out["sandbox"] = sandbox_report_json(*terminal.sandbox);
}

// The agent's offsets stay far below this; an offset at the very top of
// the range must not wrap around to the start of the log.
std::uint64_t offset_after(std::uint64_t offset, std::uint64_t count) noexcept {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
  return count > room ? std::numeric_limits<std::uint64_t>::max() : offset + count;
}

nlohmann::json status_result(const JobStatusReply& reply) { return job_status_json(reply.job); }

nlohmann::json list_result(const JobListReply& reply) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& job : reply.jobs) items.push_back(job_status_json(job));
  nlohmann::json out = nlohmann::json::object();
  out["items"] = std::move(items);
  out["truncated"] = reply.truncated;
  return out;
}

nlohmann::json output_result(const JobOutputReply& reply) {
  nlohmann::json out = job_status_json(reply.job);
  JobOutputSlice slice = job_output_slice(reply.bytes);
  out["stream"] = job_stream_word(reply.stream);
  out["offset"] = reply.offset;
  out["bytes"] = slice.covered;
  out["nextOffset"] = offset_after(reply.offset, slice.covered);
  out["output"] = std::move(slice.text);
  if (slice.held_back > 0) out["incompleteUtf8Bytes"] = slice.held_back;
  return out;
}

struct ReplyResult {
  nlohmann::json operator()(const JobStatusReply& reply) const { return status_result(reply); }
  nlohmann::json operator()(const JobListReply& reply) const { return list_result(reply); }
  nlohmann::json operator()(const JobOutputReply& reply) const { return output_result(reply); }
};

}  // namespace

nlohmann::json job_status_json(const JobRecord& job) {
  nlohmann::json out = nlohmann::json::object();
  out["jobId"] = job.job_id;
  out["state"] = job_state_word(job.state);
  out["startedAt"] = optional_time(job.start_time);
  out["endedAt"] = optional_time(job.end_time);
  out["truncated"] = job.truncated;
  if (job.error) out["error"] = *job.error;
  if (job.state == JobState::start_failed) out["reason"] = "start_failed";
  // A start_failed job that did get terminal information shows its
  // terminal reason instead.
  if (job.terminal) add_terminal(out, *job.terminal);
  return out;
}

nlohmann::json job_tool_run(std::string_view server, const JobReply& reply) {
  nlohmann::json out = std::visit(ReplyResult{}, reply);
  out["server"] = server;
  out["success"] = true;
  return out;
}

}  // namespace fernquill::tools
