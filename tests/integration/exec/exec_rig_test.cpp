// Commands on a real sshd through the pool: how runs end, timeouts that
// leave nothing behind, stops, stored output, input and terminals.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "async/timeout.h"
#include "base/error.h"
#include "confirmation/progress.h"
#include "output_store/output_storage.h"
#include "ssh/exec/active_commands.h"
#include "ssh/exec/command_collect.h"
#include "ssh/exec/stored_execution.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/runtime/resolve_target.h"
#include "support/io_runner.h"
#include "support/process_runner.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"

namespace fernquill::ssh {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// A runtime whose catalog names the rig "rig" with the given login.
SshRuntime rig_runtime(const test::SshdRig& rig, const test::TempDir& home, const std::string& user) {
  const base::Environment env(base::Environment::Vars{{"HOME", home.path().string()}, {"USER", user}});
  home.write(".fernquill/servers.toml", rig.catalog_table("rig", user));
  SshRuntime runtime = build_ssh_runtime(env);
  NativeConnectConfig connect;
  connect.environment = env;
  install_runtime_pools(runtime, connect);
  return runtime;
}

awaitable<ExecPumpResult> launch(SshRuntime runtime, std::string name, CommandRequest request) {
  auto resolving = ssh_resolve_target(runtime, std::move(name));
  config::ServerConfig target = co_await std::move(resolving);
  auto running = exec_on_pooled_connection(std::move(runtime), std::move(target), std::move(request));
  co_return co_await std::move(running);
}

awaitable<ExecutionOutcome> execute(SshRuntime runtime, std::string name, ExecutionJob job) {
  auto resolving = ssh_resolve_target(runtime, std::move(name));
  job.target = co_await std::move(resolving);
  job.runtime = std::move(runtime);
  auto running = exec_with_stored_output(std::move(job));
  co_return co_await std::move(running);
}

// One rig and the local runtime of a home whose catalog names it "rig".
class ExecRig : public ::testing::Test {
 protected:
  ExecRig() : runtime_(rig_runtime(rig_, home_, rig_.user())) {}
  ~ExecRig() override { runner_.run(runtime_.pool->drain(SessionEndCause::drained)); }

  ExecPumpResult run(CommandRequest request) { return run_on(runtime_, std::move(request)); }
  ExecPumpResult run_on(const SshRuntime& runtime, CommandRequest request) {
    return runner_.run(launch(runtime, "rig", std::move(request)));
  }
  ExecPumpResult run(std::string command, std::uint64_t timeout_ms = 0) {
    CommandRequest request;
    request.command = std::move(command);
    request.timeout_ms = timeout_ms;
    request.head_limit = 65536;
    request.tail_limit = 65536;
    return run(std::move(request));
  }
  // Whether a process whose command line holds `tag` still runs (the rig's
  // sshd runs on this machine).
  static bool still_running(const std::string& tag) {
    // Anchored: the login shell running the command line holds the text too.
    return test::run_process({"/usr/bin/pgrep", "-f", "^" + tag}).exit_code == 0;
  }

  test::SshdRig rig_;
  test::TempDir home_;
  SshRuntime runtime_;
  test::IoRunner runner_;
};

TEST_F(ExecRig, ExitCodesAndSignalsComeBackAsTheCommandEnded) {
  const ExecPumpResult ok = run("printf out; printf err >&2");
  EXPECT_EQ(ok.exit, ExitOutcome::exited(0));
  EXPECT_EQ(ok.out.head, "out");
  EXPECT_EQ(ok.err.head, "err");
  EXPECT_FALSE(ok.output_incomplete);

  EXPECT_EQ(run("exit 3").exit, ExitOutcome::exited(3));
  EXPECT_EQ(run("kill -TERM $$").exit, ExitOutcome::signalled("TERM"));
  // The collected form says the same in its exit code.
  const CollectedText text = runner_.run(exec_resolved_command(runtime_, "rig", "printf '\\377ok'; exit 4", 0));
  EXPECT_EQ(text.exit_code, 4);
  EXPECT_EQ(text.out, "\xEF\xBF\xBDok");
}

TEST_F(ExecRig, TimeoutsGive124AndLeaveNothingRunning) {
  const auto start = std::chrono::steady_clock::now();
  const std::string nap = test::unique_sleep_duration(3000);
  const ExecPumpResult result = run("sleep " + nap + "; echo never", 1000);
  EXPECT_EQ(result.exit.kind, ExitOutcome::Kind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(collected_exit_code(result), 124);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(still_running("sleep " + nap));
}

// sshd signals only sessions of unprivileged logins (a root session is not
// privilege-separated), so the stop is exercised as the test accounts with
// bash and dash login shells where they can be created.
TEST_F(ExecRig, AStopEndsARunningCommandAndItsChildren) {
  std::vector<std::string> logins;
  if (test::test_accounts_supported()) {
    logins.push_back(test::ensure_test_account(test::TestAccountKind::bash_shell).name);
    logins.push_back(test::ensure_test_account(test::TestAccountKind::dash_shell).name);
  } else {
    logins.push_back(rig_.user());
  }
  for (const std::string& login : logins) {
    const std::string tag = "30." + std::to_string(::getpid() % 100000);
    test::TempDir home;
    const SshRuntime runtime = rig_runtime(rig_, home, login);
    CommandRequest request;
    request.command = "sleep " + tag + "1 & sleep " + tag + "2; echo never";
    request.head_limit = 1024;
    request.stop = StopHandle::make();
    auto registry = ActiveCommandRegistry::create();
    const ActiveCommand entry = registry->register_command("rig", "ssh_execute", 1, request.stop);
    std::thread interrupter([&] {
      for (int i = 0; i < 100 && !still_running("sleep " + tag + "2"); ++i) std::this_thread::sleep_for(50ms);
      EXPECT_EQ(registry->stop_one(registry->instance_stamp(), entry.number, 1).state,
                CommandLookup::State::requested);
    });
    const auto start = std::chrono::steady_clock::now();
    const ExecPumpResult result = run_on(runtime, std::move(request));
    interrupter.join();
    runner_.run(runtime.pool->drain(SessionEndCause::drained));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << login;
    EXPECT_EQ(result.stop.reason, StopCause::interrupted) << login;
    EXPECT_TRUE(result.stop.signal_sent) << login;
    EXPECT_NE(result.exit, ExitOutcome::exited(0)) << login;
    EXPECT_EQ(result.out.head, "") << login;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(still_running("sleep " + tag + "1")) << login;
    EXPECT_FALSE(still_running("sleep " + tag + "2")) << login;
    test::run_process({"/usr/bin/pkill", "-f", "^sleep " + tag});
  }

  // A handle stopped before the launch starts nothing.
  CommandRequest late;
  late.command = "touch " + (home_ / "started").string();
  late.stop = StopHandle::make();
  late.stop->stop(StopCause::shutdown);
  const ExecPumpResult never = run(std::move(late));
  EXPECT_EQ(never.exit.kind, ExitOutcome::Kind::not_started);
  EXPECT_EQ(never.stop.reason, StopCause::shutdown);
  EXPECT_FALSE(std::filesystem::exists(home_ / "started"));
}

TEST_F(ExecRig, InputIsWrittenUnderTheWindowAndClosed) {
  CommandRequest request;
  request.command = "wc -c";
  request.stdin_bytes = std::string(3'000'000, 'i');
  request.head_limit = 1024;
  const ExecPumpResult result = run(std::move(request));
  EXPECT_EQ(result.exit, ExitOutcome::exited(0));
  EXPECT_EQ(result.out.head, "3000000\n");
}

TEST_F(ExecRig, InputWrittenToATerminalIsNeverEchoed) {
  CommandRequest request;
  // What the sudo form does with its password: read one line from the
  // terminal.
  request.command = "IFS= read -r secret; echo \"read ${#secret} bytes\"";
  request.stdin_bytes = std::string("hunter2-not-echoed\n");
  request.pty.enabled = true;
  request.head_limit = 4096;
  request.timeout_ms = 10000;
  const ExecPumpResult result = run(std::move(request));
  EXPECT_EQ(result.exit, ExitOutcome::exited(0));
  EXPECT_NE(result.out.head.find("read 18 bytes"), std::string::npos) << result.out.head;
  EXPECT_EQ(result.out.head.find("hunter2"), std::string::npos) << result.out.head;
  EXPECT_EQ(result.out.head.find("input-ready"), std::string::npos) << result.out.head;
}

TEST_F(ExecRig, OutputBeyondTheLimitIsStoredWholeWithItsErrorLines) {
  test::TempDir outputs;
  auto storage = std::make_shared<output_store::OutputStorage>(outputs.path() / "outputs", base::Clock::system());
  auto registry = ActiveCommandRegistry::create();
  ExecutionJob job;
  job.tool = "ssh_execute";
  job.label = "rig";
  // Error lines are picked only from a stream that spilled to its file.
  job.command = "seq 1 20000; { echo 'error: disk full'; seq 1 2000; } >&2";
  job.max_output_bytes = 1000;
  job.stop = StopHandle::make();
  job.registry = registry;
  job.number = registry->register_command("rig", "ssh_execute", 1, job.stop).number;
  job.storage = storage;
  bool history = false;
  job.record_history = [&history](const ExecutionOutcome&) { history = true; };
  auto channel = confirmation::make_progress_state(runner_.io().get_executor());
  job.progress = channel.reporter;

  ExecutionOutcome outcome = runner_.run(execute(runtime_, "rig", std::move(job)));
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(history);
  EXPECT_EQ(registry->running_count(), 0U);
  EXPECT_EQ(outcome.result.out.head.size(), 500U);
  EXPECT_EQ(outcome.result.out.tail.size(), 500U);
  EXPECT_TRUE(outcome.result.out.tail.ends_with("19999\n20000\n"));
  std::string whole;
  for (int i = 1; i <= 20000; ++i) whole += std::to_string(i) + "\n";
  const auto& contents = outcome.stored.contents();
  ASSERT_TRUE(contents.stdout_result.path);
  EXPECT_EQ(test::read_file(*contents.stdout_result.path), whole);
  ASSERT_FALSE(contents.error_lines.empty());
  EXPECT_EQ(contents.error_lines.front().text, "error: disk full");
  const auto last = channel.reader.read();
  ASSERT_TRUE(last);
  std::string errors = "error: disk full\n";
  for (int i = 1; i <= 2000; ++i) errors += std::to_string(i) + "\n";
  ASSERT_TRUE(contents.stderr_result.path);
  EXPECT_EQ(test::read_file(*contents.stderr_result.path), errors);
  EXPECT_EQ(last->message, "rig completed; captured " + std::to_string(whole.size() + errors.size()) + " bytes");
}

TEST_F(ExecRig, AnExecutionFailingMidwayKeepsItsStoredOutputAndNamesIt) {
  test::TempDir outputs;
  ExecutionJob job;
  job.tool = "ssh_execute";
  job.label = "rig";
  const std::string nap = test::unique_sleep_duration(3000);
  job.command = "seq 1 3000; sleep " + nap;
  job.max_output_bytes = 100;
  job.storage = std::make_shared<output_store::OutputStorage>(outputs.path() / "outputs", base::Clock::system());
  // The connection dies under the running command: the rig's per-connection
  // server processes are killed.
  std::thread breaker([&] {
    for (int i = 0; i < 200 && !still_running("sleep " + nap); ++i) std::this_thread::sleep_for(50ms);
    test::run_process({"/usr/bin/pkill", "-KILL", "-P", std::to_string(rig_.pid())});
  });
  try {
    runner_.run(execute(runtime_, "rig", std::move(job)));
    ADD_FAILURE() << "an execution whose connection died gave a result";
  } catch (const base::Error& e) {
    EXPECT_NE(e.message().find("the output received so far is kept in " + (outputs.path() / "outputs").string()),
              std::string::npos)
        << e.message();
  }
  breaker.join();
  test::run_process({"/usr/bin/pkill", "-f", "^sleep " + nap});
}

}  // namespace
}  // namespace fernquill::ssh
