#pragma once

// The output pump runs one finished command line on one session channel and
// turns what comes back into a bounded, classified result: it requests a
// pseudo-terminal when asked, sends the exec request, writes the input,
// keeps head and tail of both streams, forwards every chunk to the live
// queue, records the exit evidence, honours a stop and a local deadline
// (TERM, then KILL), and closes the channel within cleanup deadlines.
//
// Memory is bounded by the windows and the one chunk in hand, never by the
// size of the output; a full chunk queue stops the reading of the channel,
// and the SSH window then stops the server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "output_store/chunk_queue.h"
#include "ssh/exec/command_channel.h"
#include "ssh/exec/exec_result.h"
#include "ssh/exec/stop_handle.h"

namespace fernquill::ssh {

struct PtySettings {
  bool enabled = false;
  std::uint32_t columns = 80;
  std::uint32_t rows = 24;
};

enum class StopMethod : std::uint8_t {
  posix_signals,  // TERM, then KILL, through "signal" requests
  none,           // give up on the command without signalling it
};

struct ExecPumpRequest {
  std::string command;
  // Written once the server accepted the exec request, then EOF; wiped from
  // memory once written (it may carry a password).
  std::optional<std::string> input;
  PtySettings pty;
  std::uint64_t head_limit = 0;
  std::uint64_t tail_limit = 0;
  output_store::ChunkSender chunk_queue;  // optional (empty sender)
  std::shared_ptr<std::atomic<std::uint64_t>> byte_counter;
  StopHandlePtr stop;
  std::optional<std::chrono::milliseconds> local_deadline;
  std::optional<std::chrono::seconds> remote_timeout;
  StopMethod stop_method = StopMethod::posix_signals;
  // When set, the input is held back until standard output shows this
  // marker (the command's sign that it is ready for it, e.g. once terminal
  // echo is off); the marker is cut out of the output.
  std::optional<std::string> input_ready_marker;
};

// Fails with the run's failure (marked as a connection failure when the SSH
// transport failed) or returns the result.
boost::asio::awaitable<ExecPumpResult> exec_output_pump(CommandChannel& channel, ExecPumpRequest request);

// Exit evidence of a run: nothing, an exit status or a signal name.
struct ExitEvidence {
  std::optional<std::uint32_t> status;
  std::optional<std::string> signal;
  bool present() const noexcept { return status.has_value() || signal.has_value(); }
};

// The outcome of a run that completed: with a remote time limit, status 124,
// 137 or 143 or the signals TERM and KILL count as a timeout when at least
// 99% of the limit had passed.
ExitOutcome classify_completed_run(const ExitEvidence& evidence, std::optional<std::chrono::seconds> remote_timeout,
                                   std::chrono::milliseconds elapsed);

}  // namespace fernquill::ssh
