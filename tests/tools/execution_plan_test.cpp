// The execution plan over a catalog, the guard decision audit, and the
// interrupt tool over a registry of running commands.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/confirmation_store.h"
#include "support/io_runner.h"
#include "support/log_capture.h"
#include "ssh/runtime/runtime_shutdown.h"
#include "support/temp_dir.h"
#include "tool_server_harness.h"
#include "tools/execute_tool.h"
#include "tools/execution_plan.h"
#include "tools/guard_decision_record.h"
#include "tools/interrupt_tool.h"
#include "tools/tool_outcome.h"

namespace fernquill::tools {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kCatalog = R"(
[ssh_servers.web1]
host = "10.0.0.1"
user = "ops"

[ssh_servers.win]
host = "10.0.0.2"
platform = "Windows"

[ssh_servers.ws]
host = "10.0.0.3"
sandbox = "workspace"
sandbox_writable_roots = ["/srv"]

[ssh_servers.proc]
host = "10.0.0.4"
platform = "windows"
sandbox = "process"

[ssh_servers.deny]
host = "10.0.0.5"
guard = "deny"
default_dir = "/var/app"
)";

class ExecutionPlanTest : public ::testing::Test {
 protected:
  ExecutionPlan plan(ExecKind kind, const char* server, const char* command, const char* arguments = "{}") {
    return plan_on(runtime_, kind, server, command, arguments);
  }
  ExecutionPlan plan_on(const ssh::SshRuntime& runtime, ExecKind kind, const char* server, const char* command,
                        const char* arguments) {
    ExecOptions options = parse_exec_options(kind, server, command, Json::parse(arguments));
    return runner_.run(execute_plan_command(std::move(options), runtime, store_));
  }
  std::string failure(ExecKind kind, const char* server, const char* arguments) {
    try {
      plan(kind, server, "id", arguments);
    } catch (const CodedToolError& coded) {
      return std::string(coded.code()) + ": " + coded.detail();
    } catch (const base::Error& error) {
      return error.message();
    }
    return "planned";
  }

  fernquill::test::TempDir dir_;
  ssh::SshRuntime runtime_ = test::runtime_over(dir_, kCatalog);
  std::shared_ptr<confirmation::ConfirmationStore> store_ = std::make_shared<confirmation::ConfirmationStore>();
  fernquill::test::IoRunner runner_;
};

TEST_F(ExecutionPlanTest, RefusalsOfTheOptions) {
  struct Case {
    ExecKind kind;
    const char* server;
    const char* arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ExecKind::sudo, "win", "{}", "ssh_execute_sudo is not available on Windows servers"},
      {ExecKind::execute, "web1", R"({"writablePaths":["/tmp"]})", "writablePaths requires the workspace sandbox"},
      {ExecKind::execute, "web1", R"({"sandbox":"process"})", "the requested sandbox is unavailable on this platform"},
      {ExecKind::execute, "win", R"({"sandbox":"workspace"})",
       "the requested sandbox is unavailable on this platform"},
      {ExecKind::execute, "web1", R"({"sandbox":"workspace"})",
       "the requested workspace sandbox requires an explicit cwd"},
      {ExecKind::execute, "web1", R"({"sandbox":"jail"})", "sandbox must be off, workspace or process"},
      {ExecKind::session_send, "web1", R"({"sandbox":"off"})",
       "this tool does not accept sandbox or writablePaths arguments"},
      {ExecKind::sudo, "ws", "{}", "ssh_execute_sudo cannot run in the workspace sandbox"},
      {ExecKind::execute, "ws", R"({"writablePaths":"/srv"})", "writablePaths must be an array of paths"},
      {ExecKind::execute, "proc", R"({"writablePaths":["/x"]})", "the process sandbox does not accept writablePaths"},
      {ExecKind::execute, "proc", R"({"pty":true})", "pty_conflicts_with_sandbox: PTY execution cannot use a sandbox."},
      {ExecKind::execute, "web1", R"({"pty":"yes"})", "pty must be a boolean"},
      {ExecKind::execute, "web1", R"({"pty":true,"cols":4294967296})", "cols must be an unsigned 32-bit integer"},
      {ExecKind::group, "web1", R"({"pty":true})", "this tool does not accept PTY execution"},
      {ExecKind::job, "web1", R"({"logLimitBytes":67108865})", "logLimitBytes exceeds 64 MiB per stream"},
      {ExecKind::job, "web1", R"({"maxRuntimeMs":-5})", "maxRuntimeMs must be an unsigned integer"},
      {ExecKind::execute, "web1", R"({"sandbox":"workspace","cwd":"/srv/a","writablePaths":["/d","~/x"]})", "planned"},
      {ExecKind::execute, "ws", R"({"sandbox":"off"})", "planned"},
      {ExecKind::execute, "web1", R"({"pty":true,"cols":0})", "planned"},
      {ExecKind::job, "web1", R"({"logLimitBytes":67108864})", "planned"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.kind, c.server, c.arguments), c.expected) << c.server << " " << c.arguments;
  }
  // A server configured for the workspace runs there whatever the call asks.
  const ExecutionPlan forced = plan(ExecKind::execute, "ws", "id", R"({"sandbox":"off"})");
  ASSERT_TRUE(forced.sandbox);
  EXPECT_EQ(forced.sandbox->profile, "workspace");
  EXPECT_EQ(forced.sandbox->roots, std::vector<std::string>{"/srv"});
}

TEST_F(ExecutionPlanTest, StampCoversWhatDecidesTheRun) {
  const ExecutionPlan base = plan(ExecKind::execute, "web1", "id", "{}");
  EXPECT_EQ(base.stamp, plan(ExecKind::execute, "web1", "id", R"({"maxOutputBytes":9000})").stamp);
  for (const char* changed : {R"({"cwd":"/tmp"})", R"({"timeout":1000})", R"({"pty":true})"}) {
    EXPECT_NE(base.stamp, plan(ExecKind::execute, "web1", "id", changed).stamp) << changed;
  }
  EXPECT_NE(base.stamp, plan(ExecKind::execute, "web1", "id -u", "{}").stamp);
  EXPECT_NE(base.stamp, plan(ExecKind::sudo, "web1", "id", "{}").stamp);
  EXPECT_EQ(plan(ExecKind::execute, "deny", "id", "{}").cwd, "/var/app");

  // The configured sudo password enters the stamp only as its fingerprint,
  // yet a changed password changes the stamp.
  fernquill::test::TempDir one;
  fernquill::test::TempDir two;
  const ssh::SshRuntime first = test::runtime_over(one, "[ssh_servers.s]\nhost = \"h\"\nsudo_password = \"one\"\n");
  const ssh::SshRuntime second = test::runtime_over(two, "[ssh_servers.s]\nhost = \"h\"\nsudo_password = \"two\"\n");
  const ExecutionPlan a = plan_on(first, ExecKind::sudo, "s", "id", "{}");
  const ExecutionPlan b = plan_on(second, ExecKind::sudo, "s", "id", "{}");
  EXPECT_EQ(a.target_stamp, b.target_stamp);
  EXPECT_NE(a.stamp, b.stamp);
  EXPECT_EQ(a.sudo_source, SudoPasswordSource::configured);
  EXPECT_EQ(plan_on(first, ExecKind::sudo, "s", "id", R"({"password":"x"})").sudo_source,
            SudoPasswordSource::argument);
}

TEST_F(ExecutionPlanTest, GuardOutcomeAndResultMember) {
  const ExecutionPlan confirm = plan(ExecKind::execute, "web1", "echo é; rm -rf /etc", "{}");
  ASSERT_TRUE(confirm.guard);
  EXPECT_EQ(confirm.guard->decision.kind, guard::GuardDecision::Kind::confirm);
  ToolRequestContext context;
  context.protocol_version = "2026-07-28";
  const std::optional<Json> member = execute_guard_member(confirm, context);
  ASSERT_TRUE(member);
  EXPECT_EQ((*member)["rule"], "recursive_delete_protected");
  EXPECT_EQ((*member)["segment"], "rm -rf /etc");
  EXPECT_EQ((*member)["confirmedVia"], "mrtr");
  EXPECT_EQ((*member)["client"], nullptr);

  const ExecutionPlan denied = plan(ExecKind::execute, "deny", "rm -rf /etc", "{}");
  EXPECT_EQ(denied.guard->decision.kind, guard::GuardDecision::Kind::deny);
  const confirmation::GatePlan gate = gate_plan_of(denied);
  EXPECT_EQ(gate.targets.at(0).decision, confirmation::GuardDecisionKind::deny);
  EXPECT_EQ(execution_plan_of(gate).stamp, denied.stamp);

  const std::string huge(262145, 'a');
  const ExecutionPlan unassessed = plan(ExecKind::execute, "web1", huge.c_str(), "{}");
  EXPECT_EQ(unassessed.guard->decision.kind, guard::GuardDecision::Kind::allow);
  EXPECT_EQ(execute_guard_member(unassessed, context), (Json{{"assessment", "not_assessed"}}));
  EXPECT_FALSE(execute_guard_member(plan(ExecKind::execute, "web1", "id", "{}"), context));
}

class RecordingSink : public GuardDecisionSink {
 public:
  bool accepts() const override { return true; }
  void record(std::vector<GuardDecisionAuditEntry> entries) override {
    if (fail) throw base::Error("audit store is full");
    batches.push_back(std::move(entries));
  }
  bool fail = false;
  std::vector<std::vector<GuardDecisionAuditEntry>> batches;
};

TEST_F(ExecutionPlanTest, GuardDecisionAudit) {
  const ExecutionPlan confirm = plan(ExecKind::execute, "web1", "rm -rf /etc; reboot", "{}");
  const ExecutionPlan off = [&] {
    ExecutionPlan copy = plan(ExecKind::execute, "web1", "id", "{}");
    copy.guard.reset();
    return copy;
  }();
  const std::vector<const ExecutionPlan*> plans{&confirm};
  const GuardDecisionCaller caller{"2025-11-25", "probe 0.9"};

  const auto declined = guard_decision_entries("confirm", "confirmation_declined", plans, caller);
  ASSERT_EQ(declined.size(), 1U);
  EXPECT_EQ(declined[0].rule, "recursive_delete_protected");
  EXPECT_EQ(declined[0].category, "destructive");
  EXPECT_FALSE(declined[0].channel);
  EXPECT_EQ(guard_decision_entries("confirm", "accepted", plans, caller).at(0).channel, "elicitation");
  EXPECT_EQ(guard_decision_entries("confirm", "accepted", plans, GuardDecisionCaller{"2026-07-28", {}}).at(0).channel,
            "mrtr");

  const std::vector<const ExecutionPlan*> guard_off{&off};
  EXPECT_TRUE(guard_decision_entries("confirm", "accepted", guard_off, caller).empty());
  const auto changed = guard_decision_entries("confirm", "plan_changed", guard_off, caller);
  ASSERT_EQ(changed.size(), 1U);
  EXPECT_FALSE(changed[0].rule);

  // A refusal only because the command could not be assessed.
  ExecutionPlan unassessed = off;
  unassessed.guard = GuardOutcome{};
  unassessed.guard->decision.kind = guard::GuardDecision::Kind::deny;
  unassessed.guard->decision.unassessed = true;
  const auto refused = guard_decision_entries("deny", "guard_unassessed", {&unassessed}, caller);
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_FALSE(refused[0].rule);
  EXPECT_FALSE(refused[0].category);

  RecordingSink sink;
  execute_record_guard_decision(&sink, "confirm", "accepted", plans, caller);
  ASSERT_EQ(sink.batches.size(), 1U);
  sink.fail = true;
  fernquill::test::LogCapture logs;
  execute_record_guard_decision(&sink, "confirm", "accepted", plans, caller);
  EXPECT_TRUE(logs.contains("the command guard decision could not be audited"));
}

class InterruptToolTest : public ::testing::Test {
 protected:
  InterruptToolTest() {
    state_.runtime.instance_number = 7;
    state_.commands = ssh::ActiveCommandRegistry::create_with_stamp(0x1f3a, clock_);
  }
  Json run(const char* arguments) { return interrupt_tool_run(state_, Json::parse(arguments)); }
  std::string failure(const char* arguments) {
    try {
      run(arguments);
    } catch (const base::Error& error) {
      return error.message();
    }
    return "answered";
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  ToolServerState state_;
};

TEST_F(InterruptToolTest, ListAndInterruptOwnCommands) {
  EXPECT_EQ(run(R"({"action":"list"})"), (Json{{"success", true}, {"executions", Json::array()}}));
  const auto stop = ssh::StopHandle::make();
  state_.commands->register_command("web1", "ssh_execute", 7, stop);
  const auto other_stop = ssh::StopHandle::make();
  state_.commands->register_command("web2", "ssh_execute", 8, other_stop);

  const Json listed = run(R"({"action":"list"})");
  ASSERT_EQ(listed["executions"].size(), 1U);
  EXPECT_EQ(listed["executions"][0]["execId"], "x1f3a-1");
  EXPECT_EQ(listed["executions"][0]["ownedByThisClient"], true);
  const Json everyone = run(R"({"action":"list","allClients":true})");
  ASSERT_EQ(everyone["executions"].size(), 2U);
  EXPECT_EQ(everyone["executions"][1]["ownedByThisClient"], false);
  EXPECT_FALSE(everyone.contains("note"));

  // Another client's command is not active for this one without allClients.
  EXPECT_EQ(run(R"({"action":"interrupt","execId":"x1f3a-2"})")["state"], "not_active");
  EXPECT_FALSE(other_stop->is_stopped());

  const Json requested = run(R"({"action":"interrupt","execId":"x+1F3A-+1"})");
  EXPECT_EQ(requested["state"], "requested");
  EXPECT_EQ(requested["success"], true);
  EXPECT_EQ(requested["server"], "web1");
  EXPECT_TRUE(stop->is_stopped());
  EXPECT_EQ(stop->cause(), ssh::StopCause::interrupted);

  ssh::TerminationRecord termination(ssh::StopCause::interrupted);
  termination.state = "terminated";
  state_.commands->finish(1, ssh::CommandExitStatus{-1, termination});
  const Json ended = run(R"({"action":"interrupt","execId":"x1f3a-1"})");
  EXPECT_EQ(ended["state"], "ended");
  EXPECT_EQ(ended["code"], -1);
  EXPECT_EQ(ended["termination"]["reason"], "interrupted");
  EXPECT_TRUE(ended.contains("endedAt"));
  clock_->advance(std::chrono::seconds(601));
  EXPECT_EQ(run(R"({"action":"interrupt","execId":"x1f3a-1"})")["state"], "not_active");
}

TEST_F(InterruptToolTest, ArgumentsAndIdentifiers) {
  EXPECT_EQ(run(R"({"action":"interrupt","execId":"x1f3b-7"})"),
            (Json{{"success", false}, {"execId", "x1f3b-7"}, {"state", "not_active"}}));
  for (const char* bad : {"X1f3a-1", "x-1", "x1f3a-", "x+-1", "x1g-1", "x1-1a", "x10000000000000000-1",
                          "x1-18446744073709551616"}) {
    const std::string arguments = Json{{"action", "interrupt"}, {"execId", bad}}.dump();
    EXPECT_EQ(failure(arguments.c_str()), std::string(bad) + " is not an execId as list and command results give it");
  }
  EXPECT_EQ(failure(R"({"action":"interrupt"})"), "action=interrupt needs the execId of the command");
  EXPECT_EQ(failure(R"({"action":"stop"})"), "unsupported action: stop");
  EXPECT_EQ(failure(R"({"action":1})"), "missing string argument: action");
  EXPECT_EQ(failure(R"({})"), "missing string argument: action");

  // A caller acting for a center subject gets its own commands and the note.
  state_.caller_identity = CallerIdentity{};
  const Json noted = run(R"({"action":"list","allClients":true})");
  EXPECT_EQ(noted["note"], kAllClientsRefusedNote);
  EXPECT_FALSE(run(R"({"action":"list","allClients":"yes"})").contains("note"));
}

}  // namespace
}  // namespace fernquill::tools

namespace fernquill::tools {
namespace {

using boost::asio::awaitable;

awaitable<void> finish_when_stopped(std::shared_ptr<ssh::ActiveCommandRegistry> registry, ssh::StopHandlePtr stop,
                                    std::uint64_t number) {
  co_await stop->stopped();
  registry->finish(number, ssh::CommandExitStatus{-1, std::nullopt});
}

// Two commands that end once stopped, and the shutdown's stop of them.
awaitable<void> shutdown_scene(std::shared_ptr<ssh::ActiveCommandRegistry> registry, ssh::StopHandlePtr first,
                               std::uint64_t first_number, ssh::StopHandlePtr second, std::uint64_t second_number,
                               ssh::RuntimeStopHooks::StopAll stop_all) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ending_first = finish_when_stopped(registry, std::move(first), first_number);
  auto ending_second = finish_when_stopped(registry, std::move(second), second_number);
  auto stopping = stop_all();
  auto ending = std::move(ending_first) && std::move(ending_second);
  auto all = std::move(ending) && std::move(stopping);
  co_await std::move(all);
}

TEST_F(ExecutionPlanTest, ARunWhosePlanNoLongerHoldsDoesNotStart) {
  ExecutionPlan stale = plan(ExecKind::execute, "web1", "id", "{}");
  stale.target_stamp[0] ^= 1;
  ToolServerState state = tool_server_state_new(runtime_);
  const auto registry = state.commands;
  RunRequest request;
  request.plan = std::make_shared<const ExecutionPlan>(std::move(stale));
  request.server = tool_server_new(std::move(state));
  try {
    runner_.run(execute_tool_run(std::move(request)));
    ADD_FAILURE() << "the stale plan ran";
  } catch (const confirmation::ConfirmationError& error) {
    EXPECT_EQ(error.code_name(), "plan_changed");
    EXPECT_EQ(error.message(), "The command target or policy changed; start a new call.");
  }
  EXPECT_EQ(registry->list_running().size(), 0U);
  EXPECT_EQ(registry->stop_one(registry->instance_stamp(), 1, std::nullopt).state,
            ssh::CommandLookup::State::not_active);
}

TEST_F(ExecutionPlanTest, RuntimeShutdownStopsTheRunningCommandsOfEveryClient) {
  // A client's tool server over a derived runtime shares the registry and
  // installs the stop in the hooks the owner's shutdown runs.
  const ToolServerState state = tool_server_state_new(ssh::ssh_runtime_derive(runtime_));
  EXPECT_EQ(state.commands, tool_server_state_new(runtime_).commands);
  const auto stop_all = runtime_.stop_hooks->stop_active_commands();
  ASSERT_TRUE(stop_all);
  const auto first = ssh::StopHandle::make();
  const auto second = ssh::StopHandle::make();
  const std::uint64_t one = state.commands->register_command("web1", "ssh_execute", 1, first).number;
  const std::uint64_t two = state.commands->register_command("ws", "ssh_execute", 2, second).number;
  runner_.run(shutdown_scene(state.commands, first, one, second, two, stop_all));
  EXPECT_EQ(first->cause(), ssh::StopCause::shutdown);
  EXPECT_EQ(second->cause(), ssh::StopCause::shutdown);
  EXPECT_EQ(state.commands->running_count(), 0U);
}

}  // namespace
}  // namespace fernquill::tools
