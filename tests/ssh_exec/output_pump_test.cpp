// The output pump against a scripted channel: how runs end, what is kept of
// the output, input gating and the byte sink's packet sizes.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "async/timeout.h"
#include "ssh/exec/channel_byte_sink.h"
#include "ssh/exec/output_pump.h"
#include "support/io_runner.h"

namespace fernquill::ssh {
namespace {

using namespace std::chrono_literals;
using Kind = ChannelMessage::Kind;

ChannelMessage msg(Kind kind) {
  ChannelMessage m;
  m.kind = kind;
  return m;
}
ChannelMessage data(std::string bytes, std::uint32_t type = 0) {
  ChannelMessage m = msg(type == 0 ? Kind::data : Kind::extended_data);
  m.data_type = type;
  m.bytes = std::move(bytes);
  return m;
}
ChannelMessage status(std::uint32_t code) {
  ChannelMessage m = msg(Kind::exit_status);
  m.exit_status = code;
  return m;
}
ChannelMessage signal(std::string name) {
  ChannelMessage m = msg(Kind::exit_signal);
  m.signal = std::move(name);
  return m;
}

// A channel whose server side is a script: reactions to requests push
// messages; everything else is recorded.
class ScriptedChannel : public CommandChannel {
 public:
  std::function<void(ScriptedChannel&)> on_pty = [](ScriptedChannel& c) { c.push(msg(Kind::request_success)); };
  std::function<void(ScriptedChannel&)> on_exec;
  std::function<void(ScriptedChannel&, std::string_view)> on_signal;
  std::function<void(ScriptedChannel&)> on_input_done;

  std::vector<std::string> signals;
  std::string exec_command;
  std::string written;
  std::vector<std::size_t> packets;
  bool eof_sent = false;
  bool closed = false;
  std::uint32_t window = 1U << 21;
  std::uint32_t packet = 32768;
  int busy_signal_attempts = 0;

  void push(ChannelMessage m) { queue_.push_back(std::move(m)); }

  std::uint32_t send_window() override { return window; }
  std::uint32_t max_packet() override { return packet; }
  boost::asio::awaitable<void> send_data(std::span<const char> bytes) override {
    written.append(bytes.data(), bytes.size());
    packets.push_back(bytes.size());
    window -= static_cast<std::uint32_t>(bytes.size());
    co_return;
  }
  boost::asio::awaitable<void> wait_window_change() override {
    window = 1U << 21;  // the peer adjusts its window
    co_return;
  }
  boost::asio::awaitable<void> send_eof() override {
    eof_sent = true;
    if (on_input_done) on_input_done(*this);
    co_return;
  }
  void send_pty_request(std::uint32_t, std::uint32_t) override { on_pty(*this); }
  void send_exec(std::string_view command) override {
    exec_command.assign(command);
    push(msg(Kind::request_success));
    if (on_exec) on_exec(*this);
  }
  bool send_signal(std::string_view name) override {
    if (busy_signal_attempts > 0) {
      // A request of the channel is still outstanding: nothing is sent.
      --busy_signal_attempts;
      return false;
    }
    signals.emplace_back(name);
    if (on_signal) on_signal(*this, name);
    return true;
  }
  std::optional<ChannelMessage> poll_message() override {
    if (queue_.empty()) return std::nullopt;
    ChannelMessage m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  boost::asio::awaitable<void> wait_activity() override { co_await async::sleep_for(1ms); }
  boost::asio::awaitable<void> close() override {
    closed = true;
    co_return;
  }

 private:
  std::deque<ChannelMessage> queue_;
};

ExecPumpRequest plain(std::uint64_t head = 1024, std::uint64_t tail = 1024) {
  ExecPumpRequest request;
  request.command = "true";
  request.head_limit = head;
  request.tail_limit = tail;
  return request;
}

boost::asio::awaitable<ExecPumpResult> pump(ScriptedChannel& channel, ExecPumpRequest request) {
  auto running = exec_output_pump(channel, std::move(request));
  co_return co_await std::move(running);
}

boost::asio::awaitable<void> consume(output_store::ChunkReceiver receiver, std::uint64_t& total) {
  while (true) {
    auto receiving = receiver.receive();
    std::optional<output_store::OutputChunk> chunk = co_await std::move(receiving);
    if (!chunk) break;
    total += chunk->bytes.size();
  }
}

boost::asio::awaitable<ExecPumpResult> pump_and_consume(ScriptedChannel& channel, ExecPumpRequest request,
                                                        output_store::ChunkReceiver receiver, std::uint64_t& total) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto consuming = consume(std::move(receiver), total);
  auto pumping = pump(channel, std::move(request));
  auto both = co_await (std::move(consuming) && std::move(pumping));
  co_return std::move(both);
}

std::string failure_of(test::IoRunner& runner, ScriptedChannel& channel, ExecPumpRequest request) {
  try {
    runner.run(pump(channel, std::move(request)));
  } catch (const base::Error& e) {
    return e.message();
  }
  return "no failure";
}

TEST(OutputPumpTest, CompletedRunsKeepTheirStreamsAndExitEvidence) {
  test::IoRunner runner;
  ScriptedChannel channel;
  channel.on_exec = [](ScriptedChannel& c) {
    c.push(data("out"));
    c.push(data("err", 1));
    c.push(data("ignored", 2));
    c.push(status(3));
    c.push(msg(Kind::eof));
    c.push(msg(Kind::close));
  };
  const ExecPumpResult result = runner.run(pump(channel, plain()));
  EXPECT_EQ(result.exit, ExitOutcome::exited(3));
  EXPECT_EQ(result.out.head, "out");
  EXPECT_EQ(result.err.head, "err");
  EXPECT_EQ(result.err.total, 3U);  // other extended data is neither kept nor counted
  EXPECT_FALSE(result.output_incomplete);
  EXPECT_FALSE(result.message);
  EXPECT_TRUE(channel.closed);
}

TEST(OutputPumpTest, ChannelEndsWithoutExitEvidenceAreFailures) {
  struct Case {
    std::vector<ChannelMessage> after_exec;
    std::string failure;
  };
  ChannelMessage session = msg(Kind::session_failure);
  session.failure = base::Error("the SSH connection was closed");
  session.failure->mark(base::ErrorMark::connection_failure);
  const std::vector<Case> cases = {
      // The server closed the channel without saying how the command ended.
      {{data("partial"), msg(Kind::eof), msg(Kind::close)},
       "the command channel closed without exit evidence; execution result is unknown"},
      {{msg(Kind::stream_end)}, "the SSH session ended before the command channel closed"},
      {{session}, "the SSH connection was closed"},
  };
  test::IoRunner runner;
  for (const Case& c : cases) {
    ScriptedChannel channel;
    channel.on_exec = [&c](ScriptedChannel& ch) {
      for (const ChannelMessage& m : c.after_exec) ch.push(m);
    };
    EXPECT_EQ(failure_of(runner, channel, plain()), c.failure);
  }

  struct Refusing : ScriptedChannel {
    void send_exec(std::string_view) override { push(msg(Kind::request_failure)); }
  } refusing;
  EXPECT_EQ(failure_of(runner, refusing, plain()), "the SSH server refused to start the command");
}

TEST(OutputPumpTest, PtyRefusalsAndStopsBeforeTheCommandStarts) {
  test::IoRunner runner;
  ExecPumpRequest request = plain();
  request.pty.enabled = true;

  ScriptedChannel refused;
  refused.on_pty = [](ScriptedChannel& c) { c.push(msg(Kind::request_failure)); };
  EXPECT_EQ(failure_of(runner, refused, request), "the SSH server refused the PTY request");

  ScriptedChannel closed;
  closed.on_pty = [](ScriptedChannel& c) { c.push(msg(Kind::close)); };
  EXPECT_EQ(failure_of(runner, closed, request), "the SSH channel closed before accepting the PTY request");

  // A stop while the terminal is being requested: the command never ran.
  ScriptedChannel silent;
  silent.on_pty = [](ScriptedChannel&) {};
  ExecPumpRequest stopped = plain();
  stopped.pty.enabled = true;
  stopped.stop = StopHandle::make();
  stopped.stop->stop(StopCause::interrupted);
  const ExecPumpResult result = runner.run(pump(silent, std::move(stopped)));
  EXPECT_EQ(result.exit.kind, ExitOutcome::Kind::not_started);
  EXPECT_EQ(result.stop.reason, StopCause::interrupted);
  EXPECT_TRUE(silent.exec_command.empty());
}

TEST(OutputPumpTest, StopSignalsTheCommandAndReportsHowItEnded) {
  test::IoRunner runner;
  // TERM ends the command at once: the outcome is its evidence.
  ScriptedChannel channel;
  channel.on_exec = [](ScriptedChannel& c) { c.push(data("working\n")); };
  channel.on_signal = [](ScriptedChannel& c, std::string_view name) {
    c.push(signal(std::string(name)));
    c.push(msg(Kind::close));
  };
  ExecPumpRequest request = plain();
  request.stop = StopHandle::make();
  auto stop = request.stop;
  std::thread stopper([stop] {
    std::this_thread::sleep_for(30ms);
    stop->stop(StopCause::interrupted);
  });
  const ExecPumpResult result = runner.run(pump(channel, std::move(request)));
  stopper.join();
  EXPECT_EQ(channel.signals, std::vector<std::string>{"TERM"});
  EXPECT_EQ(result.exit, ExitOutcome::signalled("TERM"));
  EXPECT_EQ(result.stop.reason, StopCause::interrupted);
  EXPECT_TRUE(result.stop.signal_sent);
  EXPECT_TRUE(result.stop.drained);
  EXPECT_EQ(result.out.head, "working\n");

  // A stop while the channel cannot take the signal yet sends it as soon as
  // it can, once.
  ScriptedChannel busy;
  busy.busy_signal_attempts = 3;
  busy.on_signal = channel.on_signal;
  ExecPumpRequest early = plain();
  early.stop = StopHandle::make();
  busy.on_exec = [stop_now = early.stop](ScriptedChannel& c) {
    c.push(data("started\n"));
    stop_now->stop(StopCause::interrupted);
  };
  const ExecPumpResult waited = runner.run(pump(busy, std::move(early)));
  EXPECT_EQ(busy.signals, std::vector<std::string>{"TERM"});
  EXPECT_TRUE(waited.stop.signal_sent);
  EXPECT_EQ(waited.exit, ExitOutcome::signalled("TERM"));

  // A stop after the exit status only closes the channel.
  ScriptedChannel exited;
  exited.on_exec = [](ScriptedChannel& c) { c.push(status(0)); };
  ExecPumpRequest late = plain();
  late.stop = StopHandle::make();
  auto late_stop = late.stop;
  std::thread late_stopper([late_stop] {
    std::this_thread::sleep_for(50ms);
    late_stop->stop(StopCause::interrupted);
  });
  const ExecPumpResult after = runner.run(pump(exited, std::move(late)));
  late_stopper.join();
  EXPECT_TRUE(exited.signals.empty());
  EXPECT_EQ(after.exit, ExitOutcome::exited(0));
  EXPECT_TRUE(exited.closed);

  // The local deadline stops like a stop request, reported as a deadline.
  ScriptedChannel slow;
  slow.on_signal = [](ScriptedChannel& c, std::string_view) { c.push(msg(Kind::close)); };
  ExecPumpRequest timed = plain();
  timed.local_deadline = 20ms;
  const ExecPumpResult deadline = runner.run(pump(slow, std::move(timed)));
  EXPECT_EQ(deadline.exit.kind, ExitOutcome::Kind::deadline_stopped);
  EXPECT_EQ(deadline.stop.reason, StopCause::timeout);
}

TEST(OutputPumpTest, ChunksGoToTheQueueAndTheByteCounter) {
  test::IoRunner runner;
  ScriptedChannel channel;
  channel.on_exec = [](ScriptedChannel& c) {
    for (int i = 0; i < 100; ++i) c.push(data(std::string(100, static_cast<char>('a' + i % 26)), i % 2 == 0 ? 0 : 1));
    c.push(status(0));
    c.push(msg(Kind::close));
  };
  auto queue = output_store::make_chunk_queue(runner.io().get_executor(), 4);
  ExecPumpRequest request = plain(50, 50);
  request.chunk_queue = queue.sender;
  queue.sender.reset();
  request.byte_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto counter = request.byte_counter;

  std::uint64_t received = 0;
  const ExecPumpResult result =
      runner.run(pump_and_consume(channel, std::move(request), std::move(queue.receiver), received));
  EXPECT_EQ(received, 10000U);
  EXPECT_EQ(counter->load(), 10000U);
  EXPECT_EQ(result.out.total, 5000U);
  EXPECT_EQ(result.out.head.size() + result.out.tail.size(), 100U);
}

TEST(OutputPumpTest, InputWaitsForTheReadyMarkerWhichLeavesTheOutput) {
  test::IoRunner runner;
  ScriptedChannel channel;
  channel.on_exec = [](ScriptedChannel& c) {
    c.push(data("banner\n[fernq"));
    c.push(data("uill:ready]prompt"));
  };
  channel.on_input_done = [](ScriptedChannel& c) {
    c.push(data("done\n"));
    c.push(status(0));
    c.push(msg(Kind::close));
  };
  ExecPumpRequest request = plain();
  request.input = "secret\n";
  request.input_ready_marker = "[fernquill:ready]";
  const ExecPumpResult result = runner.run(pump(channel, std::move(request)));
  EXPECT_EQ(channel.written, "secret\n");
  EXPECT_TRUE(channel.eof_sent);
  EXPECT_EQ(result.out.head, "banner\npromptdone\n");
}

TEST(OutputPumpTest, SinkRespectsPacketSizeAndWaitsForTheWindow) {
  test::IoRunner runner;
  ScriptedChannel channel;
  channel.window = 2U << 20;
  channel.packet = 32768;
  const std::string input(3'000'000, 'i');
  runner.run([](ScriptedChannel& c, const std::string& bytes) -> boost::asio::awaitable<void> {
    ChannelByteSink sink(c);
    co_await sink.write_all(bytes);
    co_await sink.shutdown();
  }(channel, input));
  EXPECT_EQ(channel.written.size(), input.size());
  for (const std::size_t packet : channel.packets) EXPECT_LE(packet, 32768U);
  EXPECT_TRUE(channel.eof_sent);

  ScriptedChannel big;
  big.window = UINT32_MAX;
  big.packet = UINT32_MAX;
  const std::string large(2'000'000, 'x');
  const std::size_t taken = runner.run([](ScriptedChannel& c, const std::string& bytes) -> boost::asio::awaitable<std::size_t> {
    ChannelByteSink sink(c);
    co_return co_await sink.write_some(bytes);
  }(big, large));
  EXPECT_EQ(taken, ChannelByteSink::kMessageLimit);

  try {
    runner.run([](ScriptedChannel& c) -> boost::asio::awaitable<std::size_t> {
      ChannelByteSink sink(c);
      const std::span<const char> nothing;
      co_return co_await sink.write_some(nothing);
    }(big));
    ADD_FAILURE() << "an empty write was taken";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "cannot send empty buffer");
  }
}

TEST(OutputPumpTest, CompletedRunsAreClassifiedAgainstTheRemoteLimit) {
  struct Case {
    ExitEvidence evidence;
    std::optional<std::chrono::seconds> limit;
    std::chrono::milliseconds elapsed;
    ExitOutcome want;
  };
  const Case cases[] = {
      {{124, {}}, 100s, 99500ms, ExitOutcome::of(ExitOutcome::Kind::timed_out)},
      {{124, {}}, 100s, 98000ms, ExitOutcome::exited(124)},
      {{137, {}}, 10s, 9900ms, ExitOutcome::of(ExitOutcome::Kind::timed_out)},
      {{1, {}}, 10s, 20000ms, ExitOutcome::exited(1)},
      {{{}, "TERM"}, std::nullopt, 5000ms, ExitOutcome::signalled("TERM")},
      {{{}, "KILL"}, 1s, 1000ms, ExitOutcome::of(ExitOutcome::Kind::timed_out)},
      {{{}, "HUP"}, 1s, 1000ms, ExitOutcome::signalled("HUP")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_completed_run(c.evidence, c.limit, c.elapsed), c.want) << c.elapsed.count();
  }
}

}  // namespace
}  // namespace fernquill::ssh
