#pragma once

// What one run of a remote command returns: how it ended, the bounded view
// of both output streams, and what its stop and cleanup left to say.

#include <cstdint>
#include <optional>
#include <string>

#include "ssh/exec/output_window.h"
#include "ssh/exec/stop_handle.h"

namespace fernquill::ssh {

// The text of a run whose channel closed without exit status or signal: the
// command may or may not have finished, and nobody can tell.
inline constexpr std::string_view kUnknownExitMessage =
    "the command channel closed without exit evidence; execution result is unknown";

struct ExitOutcome {
  enum class Kind : std::uint8_t {
    exited,            // `code` (-1 when a stopped run left no status)
    signalled,         // `signal`
    timed_out,         // the remote watchdog's evidence
    deadline_stopped,  // stopped at the local deadline
    interrupted,       // stopped on request without exit evidence
    not_started,       // stopped before the command started
  };
  Kind kind = Kind::exited;
  std::int32_t code = 0;
  std::string signal;

  static ExitOutcome exited(std::int32_t code) { return {Kind::exited, code, {}}; }
  static ExitOutcome signalled(std::string name) { return {Kind::signalled, 0, std::move(name)}; }
  static ExitOutcome of(Kind kind) { return {kind, 0, {}}; }
  friend bool operator==(const ExitOutcome&, const ExitOutcome&) = default;
};

// What a stop did. `reason` is set when the run was stopped (timeout for the
// local deadline).
struct StopDetails {
  std::optional<StopCause> reason;
  bool exit_evidence = false;  // the run had reported its exit when it ended
  bool signal_sent = false;    // a "signal" request was handed over
  bool drained = false;        // the channel closed within the stop's time
  bool before_start = false;   // stopped before the command was started
};

struct ExecPumpResult {
  StreamOutput out;
  StreamOutput err;
  // The outcome message of a stop followed by the cleanup notes; present
  // means the result of the command is not fully known.
  std::optional<std::string> message;
  ExitOutcome exit;
  bool output_incomplete = false;
  bool transport_failed = false;
  StopDetails stop;
};

// The result of a run stopped before anything started on the server.
ExecPumpResult not_started_result(StopCause cause);

}  // namespace fernquill::ssh
