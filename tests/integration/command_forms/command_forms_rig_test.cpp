// The login-shell probe and the time-limit forms against a real sshd, logged
// in as accounts whose login shells differ.

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/error.h"
#include "ssh/channel/channel_open.h"
#include "ssh/command_forms/posix_quote.h"
#include "ssh/command_forms/shell_probe.h"
#include "ssh/command_forms/timeout_forms.h"
#include "ssh/command_forms/wrap_with_timeout.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/runtime/resolve_target.h"
#include "support/io_runner.h"
#include "support/process_runner.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"

namespace fernquill::ssh {
namespace {

namespace fs = std::filesystem;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

struct RunOutput {
  CollectedOutput collected;
  std::optional<std::string> signal;
};

// Runs a command line on the channel, on its session's strand, and gathers
// both streams, the exit status and the exit signal.
awaitable<RunOutput> gather(std::unique_ptr<NativeChannel> channel, std::string command_line) {
  co_await channel->exec(command_line);
  co_await channel->send_eof();
  RunOutput result;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ChannelRead read = co_await channel->read_some(buffer);
    if (read.eof) break;
    (read.is_stderr ? result.collected.err : result.collected.out).append(buffer.data(), read.bytes);
  }
  co_await channel->wait_exit();
  result.collected.exit_code = channel->exit_status().value_or(-1);
  result.signal = channel->exit_signal();
  co_await channel->close();
  co_return result;
}

awaitable<RunOutput> gather_on_strand(std::shared_ptr<NativeSession> session, std::unique_ptr<NativeChannel> channel,
                                      std::string command_line) {
  auto running = asio::co_spawn(session->strand(), gather(std::move(channel), std::move(command_line)),
                                asio::use_awaitable);
  co_return co_await std::move(running);
}

awaitable<CollectedOutput> collect_counted(std::shared_ptr<NativeSession> session, std::shared_ptr<std::atomic<int>> runs,
                                           std::unique_ptr<NativeChannel> channel, std::string command_line) {
  runs->fetch_add(1);
  auto running = gather_on_strand(std::move(session), std::move(channel), std::move(command_line));
  const RunOutput output = co_await std::move(running);
  co_return output.collected;
}

// A collector over the connection's session that counts the commands it runs.
struct CountingCollector {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

  ChannelCollector bind(std::shared_ptr<NativeSession> session) const {
    return [session, counter = runs](std::unique_ptr<NativeChannel> channel, std::string line) {
      return collect_counted(session, counter, std::move(channel), std::move(line));
    };
  }
};

template <typename T>
using ConnectionBody = std::function<awaitable<T>(PooledConnection&, std::shared_ptr<NativeSession>)>;

template <typename T>
awaitable<T> use_connection(SshRuntime* runtime, std::string server, ConnectionBody<T> body) {
  auto resolving = ssh_resolve_target(*runtime, server);
  const config::ServerConfig target = co_await std::move(resolving);
  auto checking_out = pool_checkout(*runtime, target);
  std::shared_ptr<PoolLease> lease = co_await std::move(checking_out);
  std::shared_ptr<NativeSession> session = co_await lease->connection().session_handle();
  auto running = body(lease->connection(), std::move(session));
  co_return co_await std::move(running);
}

// A local runtime whose catalog names one server per account, all on the rig.
class Fixture : public testing::Test {
 protected:
  void SetUp() override {
    FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS();
    std::string catalog = rig_.catalog_table("self", rig_.user());
    for (const auto kind : {test::TestAccountKind::bash_shell, test::TestAccountKind::dash_shell,
                            test::TestAccountKind::no_timeout, test::TestAccountKind::recording_shell}) {
      const test::TestAccount account = test::ensure_test_account(kind);
      accounts_.push_back(account);
      catalog += rig_.catalog_table(account.name.substr(std::string("fqtest-").size()), account.name);
    }
    env_ = base::Environment(base::Environment::Vars{{"HOME", home_.path().string()}, {"USER", rig_.user()}});
    home_.write(".fernquill/servers.toml", catalog);
    runtime_ = build_ssh_runtime(env_);
    NativeConnectConfig connect;
    connect.environment = env_;
    install_runtime_pools(runtime_, connect);
    ready_ = true;
  }
  void TearDown() override {
    if (ready_) runner_.run(runtime_.pool->drain(SessionEndCause::drained));
  }

  // Runs `body` with a pooled connection to `server` and its session.
  template <typename T>
  T with_connection(const std::string& server, ConnectionBody<T> body) {
    return runner_.run(use_connection<T>(&runtime_, server, std::move(body)));
  }

  test::SshdRig rig_;
  test::TempDir home_;
  base::Environment env_;
  SshRuntime runtime_;
  test::IoRunner runner_;
  std::vector<test::TestAccount> accounts_;
  bool ready_ = false;
};

using CommandFormsRigTest = Fixture;

std::string unique_sleep() { return test::unique_sleep_duration(8000); }

using test::processes_with;

bool sleep_gone_within(const std::string& nap, std::chrono::milliseconds limit) {
  return test::processes_gone_within({"sleep", nap}, limit);
}

awaitable<RunOutput> run_line(PooledConnection& connection, std::shared_ptr<NativeSession> session, std::string line) {
  auto opening = native_channel_open(connection);
  std::unique_ptr<NativeChannel> channel = co_await std::move(opening);
  auto running = gather_on_strand(std::move(session), std::move(channel), std::move(line));
  co_return co_await std::move(running);
}

awaitable<ShellProbeResult> check_twice_then_probe(PooledConnection& connection, ChannelCollector collect) {
  auto first = login_shell_quoting_check(connection, collect);
  co_await std::move(first);
  auto second = login_shell_quoting_check(connection, collect);
  co_await std::move(second);
  auto probing = posix_shell_probe(connection, "echo extra; exit 3", collect);
  co_return co_await std::move(probing);
}

TEST_F(CommandFormsRigTest, ProbeAnswersOncePerConnectionAndCarriesAnExtraCommand) {
  for (const std::string server : {"self", "bash", "dash"}) {
    CountingCollector counter;
    const auto outcome = with_connection<ShellProbeResult>(
        server, [&counter](PooledConnection& connection, std::shared_ptr<NativeSession> session) {
          return check_twice_then_probe(connection, counter.bind(std::move(session)));
        });
    EXPECT_TRUE(outcome.quotes_preserved) << server;
    EXPECT_EQ(outcome.output.out, "extra\n") << server;
    EXPECT_EQ(outcome.output.exit_code, 3) << server;
    // The probe once; the second check ran nothing; the extra command alone.
    EXPECT_EQ(counter.runs->load(), 2) << server;
  }
}

// A collector that answers like a shell that mangles single quotes.
awaitable<CollectedOutput> mangled_answer(std::shared_ptr<std::atomic<int>> runs, std::unique_ptr<NativeChannel>,
                                          std::string) {
  runs->fetch_add(1);
  co_return CollectedOutput{"fernquill-posix-\\quote\n\n", "", 0};
}

awaitable<std::vector<std::string>> check_three_times(PooledConnection& connection, ChannelCollector collect) {
  std::vector<std::string> errors;
  for (int i = 0; i < 3; ++i) {
    try {
      auto checking = login_shell_quoting_check(connection, collect);
      co_await std::move(checking);
      errors.emplace_back("accepted");
    } catch (const base::Error& e) {
      errors.push_back(e.message());
    }
  }
  co_return errors;
}

TEST_F(CommandFormsRigTest, ALoginShellThatLosesQuotesIsRefusedAndRemembered) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  const auto errors = with_connection<std::vector<std::string>>(
      "self", [runs](PooledConnection& connection, std::shared_ptr<NativeSession>) {
        return check_three_times(connection, [runs](std::unique_ptr<NativeChannel> channel, std::string line) {
          return mangled_answer(runs, std::move(channel), std::move(line));
        });
      });
  const std::string refusal =
      "unsupported_login_shell: the login shell does not preserve POSIX single quotes; change this SSH account's "
      "login shell to bash, zsh or sh";
  EXPECT_EQ(errors, (std::vector<std::string>{refusal, refusal, refusal}));
  EXPECT_EQ(runs->load(), 1);
}

struct TimedRun {
  WrappedCommand wrapped;
  RunOutput output;
  Clock::duration elapsed{};
  int probes = 0;
};

awaitable<TimedRun> wrap_and_run(PooledConnection& connection, std::shared_ptr<NativeSession> session,
                                 std::string command, std::uint64_t limit_ms, CountingCollector counter) {
  config::ServerConfig server;
  CommandFormHooks hooks;
  hooks.collect = counter.bind(session);
  TimedRun run;
  auto wrapping = exec_wrap_with_timeout(connection, server, std::move(command), limit_ms, hooks);
  run.wrapped = co_await std::move(wrapping);
  run.probes = counter.runs->load();
  const auto started = Clock::now();
  auto running = run_line(connection, std::move(session), run.wrapped.command_line);
  run.output = co_await std::move(running);
  run.elapsed = Clock::now() - started;
  co_return run;
}

TEST_F(CommandFormsRigTest, ATimedOutCommandLeavesNothingRunningWithOrWithoutTimeout) {
  struct Case {
    std::string server;
    bool has_timeout;
  };
  for (const auto& c : {Case{"dash", true}, Case{"bash", true}, Case{"notimeout", false}}) {
    const std::string nap = unique_sleep();
    CountingCollector counter;
    const TimedRun run = with_connection<TimedRun>(
        c.server, [&](PooledConnection& connection, std::shared_ptr<NativeSession> session) {
          return wrap_and_run(connection, std::move(session), "sh -c 'sleep " + nap + "; true'; echo after", 1000,
                              counter);
        });
    const std::string label = c.server + ": " + run.wrapped.command_line.substr(0, 40) + " -> exit " +
                              std::to_string(run.output.collected.exit_code) + " " + run.output.collected.err;
    EXPECT_EQ(run.wrapped.command_line.starts_with(c.has_timeout ? "exec timeout " : "exec sh -c "), true) << label;
    EXPECT_EQ(run.wrapped.remote_limit, std::chrono::seconds(1)) << label;
    EXPECT_EQ(run.wrapped.local_deadline, std::chrono::seconds(11)) << label;
    EXPECT_EQ(run.output.collected.exit_code, c.has_timeout ? 124 : 143) << label;
    EXPECT_EQ(run.output.collected.out, "") << label;
    EXPECT_LT(run.elapsed, std::chrono::seconds(6)) << label;
    EXPECT_TRUE(sleep_gone_within(nap, std::chrono::seconds(2))) << label;
  }
}

awaitable<std::array<TimedRun, 2>> wrap_twice(PooledConnection& connection, std::shared_ptr<NativeSession> session,
                                              CountingCollector counter) {
  auto first = wrap_and_run(connection, session, "echo one", 5000, counter);
  TimedRun one = co_await std::move(first);
  auto second = wrap_and_run(connection, session, "echo two", 5000, counter);
  TimedRun two = co_await std::move(second);
  co_return std::array<TimedRun, 2>{std::move(one), std::move(two)};
}

TEST_F(CommandFormsRigTest, TimeoutSupportIsLearnedOncePerConnection) {
  CountingCollector counter;
  const auto runs = with_connection<std::array<TimedRun, 2>>(
      "notimeout", [&](PooledConnection& connection, std::shared_ptr<NativeSession> session) {
        return wrap_twice(connection, std::move(session), counter);
      });
  EXPECT_EQ(runs[0].probes, 1);
  EXPECT_EQ(runs[1].probes, 1);
  EXPECT_EQ(runs[0].output.collected.out, "one\n");
  EXPECT_EQ(runs[1].output.collected.out, "two\n");
  EXPECT_TRUE(runs[1].wrapped.command_line.starts_with("exec sh -c "));
}

TEST_F(CommandFormsRigTest, TheLoginShellReceivesExactlyTheWrappedLine) {
  const test::TestAccount account = test::ensure_test_account(test::TestAccountKind::recording_shell);
  const std::string text = "it's $(id) `id` \\ \"q\" ; | & \n\t end " + unique_sleep();
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{30000}}) {
    CountingCollector counter;
    const TimedRun run = with_connection<TimedRun>(
        "record", [&](PooledConnection& connection, std::shared_ptr<NativeSession> session) {
          return wrap_and_run(connection, std::move(session), "printf '%s' " + posix_single_quote(text), limit,
                              counter);
        });
    EXPECT_EQ(run.output.collected.out, text) << limit;
    const auto received = test::recorded_shell_commands(account);
    EXPECT_NE(std::find(received.begin(), received.end(), run.wrapped.command_line), received.end()) << limit;
  }
}

awaitable<RunOutput> run_wrapped(PooledConnection& connection, std::shared_ptr<NativeSession> session,
                                 std::string command, std::uint64_t limit_ms) {
  CountingCollector counter;
  auto running = wrap_and_run(connection, std::move(session), std::move(command), limit_ms, counter);
  TimedRun run = co_await std::move(running);
  co_return run.output;
}

// sshd hands a "signal" request to the one process it started: after
// `exec`, that is `timeout` or the watchdog, which must take the command's
// whole tree down with it, also when the login shell is dash.
TEST_F(CommandFormsRigTest, SignallingTheSessionLeaderStopsTheWholeCommand) {
  struct Case {
    std::string server;
    std::vector<std::string> leader;
  };
  // The leader alone: the watchdog is the sh whose script is the watchdog's
  // (the command's own `sh -c` holds the sleep duration too).
  for (const auto& c : {Case{"dash", {"timeout"}}, Case{"notimeout", {"sh", "-c", std::string(watchdog_script())}}}) {
    const std::string nap = unique_sleep();
    std::atomic<bool> done{false};
    std::thread killer([&] {
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      while (!done && Clock::now() < deadline) {
        if (!processes_with({"sleep", nap}, "").empty()) {
          for (const pid_t pid : processes_with(c.leader, nap)) ::kill(pid, SIGTERM);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto started = Clock::now();
    const RunOutput output = with_connection<RunOutput>(
        c.server, [&](PooledConnection& connection, std::shared_ptr<NativeSession> session) {
          return run_wrapped(connection, std::move(session), "sh -c 'sleep " + nap + "; true'; echo after", 60000);
        });
    done = true;
    killer.join();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15)) << c.server;
    EXPECT_EQ(output.collected.out, "") << c.server;
    EXPECT_TRUE(sleep_gone_within(nap, std::chrono::seconds(2))) << c.server;
  }
}

TEST_F(CommandFormsRigTest, TheSudoAccountRunsCommandsAsRootWithItsPassword) {
  const test::TestAccount account = test::ensure_test_account(test::TestAccountKind::sudo_password);
  test::ProcessOptions options;
  options.env = rig_.client_environment();
  options.stdin_data = account.password + "\n";
  const auto result = test::run_process(rig_.ssh_argv("sudo -S -p '' id -u", account.name), options);
  EXPECT_EQ(result.out, "0\n") << result.describe() << rig_.read_log();
}

}  // namespace
}  // namespace fernquill::ssh
