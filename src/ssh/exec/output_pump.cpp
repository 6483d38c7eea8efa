#include "ssh/exec/output_pump.h"

#include <openssl/crypto.h>

#include <array>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "async/timeout.h"
#include "ssh/exec/channel_byte_sink.h"

namespace fernquill::ssh {

namespace {

using SteadyClock = std::chrono::steady_clock;
using boost::asio::awaitable;

constexpr std::chrono::seconds kCloseAfterCloseLimit{5};
constexpr std::chrono::seconds kPtyStopDrain{5};
constexpr std::chrono::seconds kIdleTick{1};

struct StopStep {
  std::string_view signal;
  std::chrono::seconds until;  // counted from the start of the stop
};
constexpr std::array<StopStep, 2> kStopSteps{{{"TERM", std::chrono::seconds(5)}, {"KILL", std::chrono::seconds(7)}}};

constexpr std::string_view kNotDrained = "command output did not drain before the cleanup deadline";
constexpr std::string_view kCloseExceeded = "command channel close exceeded the cleanup deadline";

base::Error channel_failure(std::string message, bool transport) {
  base::Error error(std::move(message));
  if (transport) error.mark(base::ErrorMark::connection_failure);
  return error;
}

// Cuts a marker out of a stream and reports when it has passed; bytes that
// might begin the marker are held until the next chunk decides.
class MarkerGate {
 public:
  explicit MarkerGate(std::string marker) : marker_(std::move(marker)) {}

  bool passed() const noexcept { return passed_; }

  std::string filter(std::string_view bytes) {
    if (passed_) return std::string(bytes);
    std::string combined = std::exchange(held_, {});
    combined.append(bytes);
    if (const auto at = combined.find(marker_); at != std::string::npos) {
      passed_ = true;
      combined.erase(at, marker_.size());
      return combined;
    }
    // Hold the longest suffix that is a prefix of the marker.
    std::size_t hold = std::min(combined.size(), marker_.size() - 1);
    while (hold > 0 && combined.compare(combined.size() - hold, hold, marker_, 0, hold) != 0) --hold;
    held_ = combined.substr(combined.size() - hold);
    combined.resize(combined.size() - hold);
    return combined;
  }

  // What is still held when the stream ends.
  std::string release() { return std::exchange(held_, {}); }

 private:
  std::string marker_;
  std::string held_;
  bool passed_ = false;
};

enum class Handled { more, closed, failed };

class PumpRun {
 public:
  PumpRun(CommandChannel& channel, ExecPumpRequest request)
      : channel_(channel), request_(std::move(request)), sink_(channel) {
    windows_[0] = OutputWindow(request_.head_limit, request_.tail_limit);
    windows_[1] = OutputWindow(request_.head_limit, request_.tail_limit);
    if (request_.input_ready_marker && !request_.input_ready_marker->empty()) {
      gate_.emplace(*request_.input_ready_marker);
    }
  }

  ~PumpRun() { wipe_input(); }

  awaitable<ExecPumpResult> run();

 private:
  std::optional<StopCause> stop_or_deadline_now();
  StopCause take_stop_reason();
  awaitable<void> idle_wait(bool with_stop, std::optional<SteadyClock::time_point> until);
  awaitable<void> forward_pending();
  void on_output(std::uint8_t stream, std::string_view bytes);
  void record_output(std::uint8_t stream, std::string bytes);
  Handled handle(ChannelMessage message);
  bool input_ready() const;
  awaitable<bool> input_step();
  awaitable<void> stop_command(StopCause reason);
  awaitable<void> close_within(SteadyClock::duration limit);
  void note(std::string_view text) { pump_note_append(message_, text); }
  void wipe_input() {
    if (request_.input && !request_.input->empty()) OPENSSL_cleanse(request_.input->data(), request_.input->size());
  }
  [[noreturn]] void fail_now();

  CommandChannel& channel_;
  ExecPumpRequest request_;
  ChannelByteSink sink_;
  std::array<OutputWindow, 2> windows_;
  std::optional<MarkerGate> gate_;
  std::optional<output_store::OutputChunk> pending_;
  ExitEvidence evidence_;
  SteadyClock::time_point start_;
  std::optional<SteadyClock::time_point> deadline_;
  std::optional<SteadyClock::time_point> drain_deadline_;
  std::optional<base::Error> failure_;
  std::string message_;
  StopDetails stop_;
  std::size_t input_offset_ = 0;
  bool input_done_ = false;
  bool eof_seen_ = false;
  bool close_seen_ = false;
  bool transport_failed_ = false;
  bool accepted_ = false;
  bool refused_ = false;
  bool poll_stop_first_ = false;
};

std::optional<StopCause> PumpRun::stop_or_deadline_now() {
  const bool stopped = request_.stop && request_.stop->is_stopped();
  const bool late = deadline_ && SteadyClock::now() >= *deadline_;
  if (stopped && late) {
    // Neither has priority: alternate between them.
    poll_stop_first_ = !poll_stop_first_;
    return poll_stop_first_ ? take_stop_reason() : StopCause::timeout;
  }
  if (late) return StopCause::timeout;
  if (stopped) return take_stop_reason();
  return std::nullopt;
}

StopCause PumpRun::take_stop_reason() {
  if (!request_.stop || !request_.stop->is_stopped()) return StopCause::cancelled;
  const StopCause cause = request_.stop->cause();
  return cause == StopCause::none ? StopCause::cancelled : cause;
}

awaitable<void> PumpRun::idle_wait(bool with_stop, std::optional<SteadyClock::time_point> until) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The tick only bounds how long a missed wake-up could delay us.
  auto wake = SteadyClock::now() + kIdleTick;
  if (with_stop && deadline_ && *deadline_ < wake) wake = *deadline_;
  if (until && *until < wake) wake = *until;
  auto activity = channel_.wait_activity();
  auto timer = async::sleep_for(wake - SteadyClock::now());
  if (with_stop && request_.stop) {
    auto stopped = request_.stop->stopped();
    // Combined awaitables are named: GCC 12 mishandles temporaries in co_await.
    auto either = std::move(activity) || std::move(timer);
    auto any = std::move(either) || std::move(stopped);
    co_await std::move(any);
  } else {
    auto either = std::move(activity) || std::move(timer);
    co_await std::move(either);
  }
}

void PumpRun::record_output(std::uint8_t stream, std::string bytes) {
  if (request_.byte_counter) request_.byte_counter->fetch_add(bytes.size(), std::memory_order_relaxed);
  windows_[stream].push(bytes);
  if (request_.chunk_queue) {
    pending_.emplace(output_store::OutputChunk{stream, std::move(bytes)});
  }
}

void PumpRun::on_output(std::uint8_t stream, std::string_view bytes) {
  if (request_.pty.enabled) stream = 0;
  if (stream == 0 && gate_ && !gate_->passed()) {
    std::string visible = gate_->filter(bytes);
    if (!visible.empty()) record_output(0, std::move(visible));
    return;
  }
  if (!bytes.empty()) record_output(stream, std::string(bytes));
}

awaitable<void> PumpRun::forward_pending() {
  if (!pending_) co_return;
  if (!request_.chunk_queue) {
    pending_.reset();
    co_return;
  }
  output_store::OutputChunk chunk = std::move(*pending_);
  try {
    // Waits while the queue is full: the channel is not read meanwhile.
    auto sending = request_.chunk_queue.send(std::move(chunk));
    co_await std::move(sending);
  } catch (const base::Error&) {
    // The receiver is gone: the windows alone keep the output from now on.
    request_.chunk_queue.reset();
  }
  pending_.reset();
}

Handled PumpRun::handle(ChannelMessage message) {
  using Kind = ChannelMessage::Kind;
  switch (message.kind) {
    case Kind::data:
      on_output(0, message.bytes);
      return Handled::more;
    case Kind::extended_data:
      if (message.data_type == 1) on_output(1, message.bytes);
      return Handled::more;
    case Kind::eof:
      eof_seen_ = true;
      return Handled::more;
    case Kind::close:
      close_seen_ = true;
      return Handled::closed;
    case Kind::exit_status:
      evidence_ = ExitEvidence{message.exit_status, std::nullopt};
      return Handled::more;
    case Kind::exit_signal:
      evidence_ = ExitEvidence{std::nullopt, std::move(message.signal)};
      return Handled::more;
    case Kind::request_success:
      accepted_ = true;
      return Handled::more;
    case Kind::request_failure:
      refused_ = true;
      failure_ = channel_failure("the SSH server refused to start the command", false);
      return Handled::failed;
    case Kind::window_adjust:
      return Handled::more;
    case Kind::stream_end:
      failure_ = channel_failure("the SSH session ended before the command channel closed", false);
      return Handled::failed;
    case Kind::session_failure: {
      base::Error error = message.failure ? std::move(*message.failure)
                                          : channel_failure("the SSH connection was closed", true);
      if (is_transport_failure(error)) transport_failed_ = true;
      failure_ = std::move(error);
      return Handled::failed;
    }
  }
  return Handled::more;
}

bool PumpRun::input_ready() const {
  return request_.input && !input_done_ && accepted_ && (!gate_ || gate_->passed());
}

// One step of writing the input; true when it made progress.
awaitable<bool> PumpRun::input_step() {
  const std::string& input = *request_.input;
  if (input_offset_ < input.size()) {
    if (channel_.send_window() == 0) co_return false;
    const std::span<const char> rest(input.data() + input_offset_, input.size() - input_offset_);
    auto writing = sink_.write_some(rest);
    input_offset_ += co_await std::move(writing);
    if (input_offset_ < input.size()) co_return true;
  }
  wipe_input();
  co_await sink_.shutdown();
  input_done_ = true;
  co_return true;
}

awaitable<void> PumpRun::close_within(SteadyClock::duration limit) {
  try {
    auto closing = channel_.close();
    const bool done = co_await async::within(std::move(closing), limit);
    if (!done) note(kCloseExceeded);
  } catch (const base::Error& error) {
    if (is_transport_failure(error)) transport_failed_ = true;
    note(error.message());
  }
}

awaitable<void> PumpRun::stop_command(StopCause reason) {
  stop_.reason = reason;
  if (request_.stop_method == StopMethod::none) co_return;
  const auto stop_start = SteadyClock::now();
  for (const StopStep& step : kStopSteps) {
    const auto until = stop_start + step.until;
    bool sent = false;
    for (;;) {
      // Handing the request to the session does not wait; while the exec
      // reply is still outstanding it cannot be sent yet, so it is tried
      // again as messages arrive.
      if (!sent && channel_.send_signal(step.signal)) {
        sent = true;
        stop_.signal_sent = true;
      }
      co_await forward_pending();
      if (auto message = channel_.poll_message()) {
        const Handled handled = handle(std::move(*message));
        if (handled == Handled::closed) {
          stop_.drained = true;
          co_return;
        }
        if (handled == Handled::failed) fail_now();
        continue;
      }
      if (SteadyClock::now() >= until) break;
      co_await idle_wait(false, until);
    }
  }
  note(kNotDrained);
}

void PumpRun::fail_now() {
  base::Error error = failure_ ? std::move(*failure_) : channel_failure("the command channel failed", false);
  if (transport_failed_) error.mark(base::ErrorMark::connection_failure);
  throw error;
}

awaitable<ExecPumpResult> PumpRun::run() {
  start_ = SteadyClock::now();
  if (request_.local_deadline) deadline_ = start_ + *request_.local_deadline;

  enum class End { completed, stopped, stopped_before_exec, stopped_in_pty };
  End end = End::completed;

  // Pseudo-terminal.
  if (request_.pty.enabled) {
    try {
      channel_.send_pty_request(request_.pty.columns, request_.pty.rows);
    } catch (base::Error& error) {
      if (is_transport_failure(error)) transport_failed_ = true;
      failure_ = std::move(error);
      fail_now();
    }
    bool answered = false;
    while (!answered) {
      if (auto reason = stop_or_deadline_now()) {
        drain_deadline_ = SteadyClock::now() + kPtyStopDrain;
        stop_.reason = *reason;
        stop_.before_start = true;
        end = End::stopped_in_pty;
        break;
      }
      if (auto message = channel_.poll_message()) {
        using Kind = ChannelMessage::Kind;
        switch (message->kind) {
          case Kind::request_success:
            answered = true;
            break;
          case Kind::request_failure:
            failure_ = channel_failure("the SSH server refused the PTY request", false);
            fail_now();
          case Kind::close:
            close_seen_ = true;
            failure_ = channel_failure("the SSH channel closed before accepting the PTY request", false);
            fail_now();
          case Kind::stream_end:
            failure_ = channel_failure("SSH session ended during the PTY request", false);
            fail_now();
          case Kind::session_failure:
            handle(std::move(*message));
            fail_now();
          default:
            break;  // anything else before the reply is discarded
        }
        continue;
      }
      co_await idle_wait(true, std::nullopt);
    }
  }

  // Exec request and main loop.
  if (end == End::completed) {
    if (auto reason = stop_or_deadline_now()) {
      stop_.reason = *reason;
      stop_.before_start = true;
      end = End::stopped_before_exec;
    } else {
      try {
        channel_.send_exec(request_.command);
      } catch (base::Error& error) {
        if (is_transport_failure(error)) transport_failed_ = true;
        failure_ = std::move(error);
        fail_now();
      }
      for (;;) {
        if (auto cause = stop_or_deadline_now()) {
          if (evidence_.present()) {
            co_await close_within(drain_deadline_ ? *drain_deadline_ - SteadyClock::now()
                                                  : SteadyClock::duration(kCloseAfterCloseLimit));
          } else {
            co_await stop_command(*cause);
            end = End::stopped;
          }
          break;
        }
        co_await forward_pending();
        bool progressed = false;
        if (input_ready()) {
          try {
            auto stepping = input_step();
            progressed = co_await std::move(stepping);
          } catch (base::Error& error) {
            if (is_transport_failure(error)) transport_failed_ = true;
            failure_ = std::move(error);
            fail_now();
          }
        }
        if (auto message = channel_.poll_message()) {
          progressed = true;
          const Handled handled = handle(std::move(*message));
          if (handled == Handled::failed) fail_now();
          if (handled == Handled::closed) {
            co_await close_within(drain_deadline_ ? *drain_deadline_ - SteadyClock::now()
                                                  : SteadyClock::duration(kCloseAfterCloseLimit));
            break;
          }
        }
        if (!progressed) co_await idle_wait(true, std::nullopt);
      }
    }
  }

  // A marker that never came leaves its held bytes as ordinary output.
  if (gate_ && !gate_->passed()) {
    std::string held = gate_->release();
    if (!held.empty()) {
      co_await forward_pending();
      record_output(0, std::move(held));
    }
  }
  co_await forward_pending();

  // Final close.
  if (!close_seen_ && !stop_.drained && drain_deadline_) {
    const auto left = *drain_deadline_ - SteadyClock::now();
    co_await close_within(left.count() > 0 ? left : SteadyClock::duration::zero());
  }

  stop_.exit_evidence = evidence_.present();
  ExecPumpResult result;
  switch (end) {
    case End::completed: {
      if (!evidence_.present()) {
        // The server closed the channel without saying how the command
        // ended: nobody can tell whether it finished.
        failure_ = channel_failure(std::string(kUnknownExitMessage), false);
        fail_now();
      }
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_);
      result.exit = classify_completed_run(evidence_, request_.remote_timeout, elapsed);
      break;
    }
    case End::stopped_in_pty:
      result.exit = ExitOutcome::of(*stop_.reason == StopCause::timeout ? ExitOutcome::Kind::deadline_stopped
                                                                        : ExitOutcome::Kind::not_started);
      break;
    case End::stopped:
    case End::stopped_before_exec:
      if (*stop_.reason == StopCause::timeout) {
        result.exit = ExitOutcome::of(ExitOutcome::Kind::deadline_stopped);
      } else if (evidence_.status) {
        result.exit = ExitOutcome::exited(static_cast<std::int32_t>(*evidence_.status));
      } else if (evidence_.signal) {
        result.exit = ExitOutcome::signalled(*evidence_.signal);
      } else {
        result.exit = ExitOutcome::of(ExitOutcome::Kind::interrupted);
      }
      break;
  }
  result.out = windows_[0].finish();
  result.err = windows_[1].finish();
  if (!message_.empty()) result.message = message_;
  result.output_incomplete = (!stop_.drained && !close_seen_ && !eof_seen_) || pending_.has_value();
  result.transport_failed = transport_failed_;
  result.stop = stop_;
  co_return result;
}

}  // namespace

ExitOutcome classify_completed_run(const ExitEvidence& evidence, std::optional<std::chrono::seconds> remote_timeout,
                                   std::chrono::milliseconds elapsed) {
  const bool near_limit =
      remote_timeout && elapsed.count() >= 0 &&
      static_cast<std::uint64_t>(elapsed.count()) * 100 >=
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*remote_timeout).count()) * 99;
  if (evidence.status) {
    const std::uint32_t status = *evidence.status;
    if (near_limit && (status == 124 || status == 137 || status == 143)) {
      return ExitOutcome::of(ExitOutcome::Kind::timed_out);
    }
    return ExitOutcome::exited(static_cast<std::int32_t>(status));
  }
  if (evidence.signal) {
    if (near_limit && (*evidence.signal == "TERM" || *evidence.signal == "KILL")) {
      return ExitOutcome::of(ExitOutcome::Kind::timed_out);
    }
    return ExitOutcome::signalled(*evidence.signal);
  }
  return ExitOutcome::exited(-1);
}

ExecPumpResult not_started_result(StopCause cause) {
  ExecPumpResult result;
  result.exit = ExitOutcome::of(ExitOutcome::Kind::not_started);
  result.stop.reason = cause;
  result.stop.before_start = true;
  return result;
}

awaitable<ExecPumpResult> exec_output_pump(CommandChannel& channel, ExecPumpRequest request) {
  PumpRun run(channel, std::move(request));
  auto running = run.run();
  co_return co_await std::move(running);
}

bool is_transport_failure(const base::Error& error) noexcept {
  return error.has_mark(base::ErrorMark::connection_failure);
}

}  // namespace fernquill::ssh
