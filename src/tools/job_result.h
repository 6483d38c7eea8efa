#pragma once

// Detached jobs as the assistant sees them: the records the file agent keeps
// for each job and the `ssh_job` results built from its replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/sandbox_report.h"

namespace fernquill::tools {

enum class JobState { starting, running, lost, never_started, exited, cancelled, timeout, start_failed };
enum class JobEndReason { exited, timeout, cancelled };
enum class JobCleanup { not_requested, confirmed, unconfirmed };
enum class JobStream { standard_output, standard_error };

std::string_view job_state_word(JobState state) noexcept;
std::string_view job_end_reason_word(JobEndReason reason) noexcept;
std::string_view job_cleanup_word(JobCleanup cleanup) noexcept;
// "stdout" or "stderr".
std::string_view job_stream_word(JobStream stream) noexcept;

// How a job ended: its exit code, the signal that ended it, or unknown when
// the end could not be observed.
struct JobExitCode {
  std::int32_t code = 0;
  friend bool operator==(const JobExitCode&, const JobExitCode&) = default;
};
struct JobExitSignal {
  std::string name;
  friend bool operator==(const JobExitSignal&, const JobExitSignal&) = default;
};
struct JobExitUnknown {
  friend bool operator==(const JobExitUnknown&, const JobExitUnknown&) = default;
};
using JobExit = std::variant<JobExitCode, JobExitSignal, JobExitUnknown>;

// Present once the job has ended.
struct JobTerminal {
  JobExit exit = JobExitUnknown{};
  JobEndReason reason = JobEndReason::exited;
  JobCleanup cleanup = JobCleanup::not_requested;
  bool output_incomplete = false;
  std::optional<std::string> execution_error;
  std::optional<SandboxReport> sandbox;
  friend bool operator==(const JobTerminal&, const JobTerminal&) = default;
};

// One job as the file agent reports it. The times are passed through in the
// agent's own unit.
struct JobRecord {
  std::optional<std::int64_t> start_time;
  std::optional<std::int64_t> end_time;
  std::string job_id;
  JobState state = JobState::starting;
  std::optional<JobTerminal> terminal;
  std::optional<std::string> error;
  bool truncated = false;
  friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// The agent's answer to a status, cancel or start request.
struct JobStatusReply {
  JobRecord job;
};

struct JobListReply {
  std::vector<JobRecord> jobs;
  bool truncated = false;  // the agent cut the list short
};

// A slice of one of a job's output streams, starting at `offset`.
struct JobOutputReply {
  JobRecord job;
  JobStream stream = JobStream::standard_output;
  std::uint64_t offset = 0;
  std::string bytes;
};

using JobReply = std::variant<JobStatusReply, JobListReply, JobOutputReply>;

// The members of one job: `jobId`, `state`, `startedAt`, `endedAt`,
// `truncated`, `error`, and once it has ended `reason`, `exitCode`,
// `signal`, `cleanup`, `outputIncomplete`, `executionError` and `sandbox`.
nlohmann::json job_status_json(const JobRecord& job);

// The `ssh_job` result for a reply from the server named `server`. Never
// fails.
nlohmann::json job_tool_run(std::string_view server, const JobReply& reply);

}  // namespace fernquill::tools
