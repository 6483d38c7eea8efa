#include "tools/tool_call_path.h"

#include <sys/file.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "async/timeout.h"
#include "base/file_lock.h"
#include "base/unique_fd.h"
#include "confirmation/confirmation_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tool_server_harness.h"
#include "tools/activation_gate.h"
#include "tools/tool_body_table.h"

namespace fernquill::tools {
namespace {

using boost::asio::awaitable;
using test::Json;
using test::LineClient;

template <typename T>
T run(awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

TEST(ToolOutcomeResult, ShowsTheValueAsTextAndStructuredContent) {
  struct Case {
    const char* what;
    ToolOutcome outcome;
    std::string text;
    std::optional<Json> structured;
  };
  ToolOutcome with_text = ToolOutcome::of(Json{{"ignored", true}});
  with_text.text = "as given";
  with_text.structured = Json{{"b", 2}};
  ToolOutcome overridden = ToolOutcome::of(Json{{"hidden", 1}});
  overridden.override_value = Json{{"shown", 1}};
  const std::vector<Case> cases = {
      {"string", ToolOutcome::of("File uploaded successfully"), "File uploaded successfully", std::nullopt},
      {"array", ToolOutcome::of(Json::array({1, "two"})), "[\n  1,\n  \"two\"\n]", std::nullopt},
      {"object", ToolOutcome::of(Json{{"z", Json::object()}, {"a", Json::array()}, {"m", "é"}}),
       "{\n  \"a\": [],\n  \"m\": \"é\",\n  \"z\": {}\n}",
       Json{{"z", Json::object()}, {"a", Json::array()}, {"m", "é"}}},
      {"text and structured", with_text, "as given", Json{{"b", 2}}},
      {"override", overridden, "{\n  \"shown\": 1\n}", Json{{"shown", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const mcp::CallToolResult result = tool_outcome_result(c.outcome);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.structured, c.structured);
    EXPECT_FALSE(result.is_error);
  }
  ToolOutcome reported = ToolOutcome::of(Json{{"success", false}});
  reported.is_error = true;
  EXPECT_TRUE(tool_outcome_result(reported).is_error);
}

TEST(ToolFailureResult, PlainErrorsNameTheToolAndAreLogged) {
  fernquill::test::LogCapture logs;
  const base::Error wrapped = base::Error::wrap("reading /etc/hosts", base::Error("permission denied"));
  const mcp::CallToolResult result = tool_failure_result("ssh_read", wrapped);
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, "ssh_read failed: reading /etc/hosts");
  ASSERT_TRUE(result.structured);
  EXPECT_EQ(result.structured->dump(), R"({"error":"reading /etc/hosts","success":false,"tool":"ssh_read"})");
  int logged = 0;
  for (const auto& line : logs.lines()) {
    if (line.find("MCP tool failed") != std::string::npos) {
      ++logged;
      EXPECT_NE(line.find("ssh_read"), std::string::npos);
      EXPECT_EQ(line.find("permission denied"), std::string::npos) << "causes stay out of the event";
    }
  }
  EXPECT_EQ(logged, 1);
}

TEST(ToolFailureResult, CodedErrorsCarryTheirCodeAndAreNotLogged) {
  struct Case {
    std::exception_ptr error;
    std::string code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(CodedToolError("plan_changed", "the copy plan changed")), "plan_changed",
       "plan_changed: the copy plan changed"},
      {std::make_exception_ptr(CodedToolError("guard_denied", "rm -rf / deletes the root")), "guard_denied",
       "guard_denied: rm -rf / deletes the root. Ask the user to review the command in a terminal."},
      {std::make_exception_ptr(CodedToolError("guard_unassessed", "not assessed.")), "guard_unassessed",
       "guard_unassessed: not assessed. Ask the user to review the command in a terminal."},
      {std::make_exception_ptr(confirmation::ConfirmationError::host_declined()), "confirmation_declined",
       "confirmation_declined: The host declined or cancelled the command."},
  };
  fernquill::test::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const mcp::CallToolResult result = tool_failure_result("ssh_execute", c.error);
    EXPECT_TRUE(result.is_error);
    const Json expected{{"success", false}, {"code", c.code}, {"error", c.text}};
    EXPECT_EQ(result.structured, expected);
    EXPECT_EQ(result.structured->begin().key(), "code");
    EXPECT_EQ(result.text, expected.dump(2));
  }
  EXPECT_FALSE(logs.contains("MCP tool failed"));
}

TEST(ToolArgRequiredStr, AcceptsOnlyStrings) {
  const Json arguments = Json::parse(R"({"server":"web1","empty":"","number":5,"null":null,"object":{}})");
  EXPECT_EQ(tool_arg_required_str(arguments, "server"), "web1");
  EXPECT_EQ(tool_arg_required_str(arguments, "empty"), "");
  for (const char* name : {"number", "null", "object", "absent"}) {
    SCOPED_TRACE(name);
    try {
      tool_arg_required_str(arguments, name);
      ADD_FAILURE() << "accepted";
    } catch (const base::Error& error) {
      EXPECT_EQ(error.message(), std::string("missing string argument: ") + name);
    }
  }
  EXPECT_THROW(tool_arg_required_str(nullptr, "server"), base::Error);
}

// The activation lock held exclusively stands for a release activation.
class ActivationGateTest : public ::testing::Test {
 protected:
  void hold_exclusively() {
    lock = base::UniqueFd(::open((dir / "activation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock.valid());
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  }

  fernquill::test::TempDir dir;
  base::UniqueFd lock;
  ActivationGateTiming quick{std::chrono::milliseconds(5), std::chrono::milliseconds(60)};
};

TEST_F(ActivationGateTest, SharedHoldsExcludeAnActivation) {
  ActivationHold first = run(update_gate_enter_operation(dir.path(), "ssh_read", quick));
  ActivationHold second = run(update_gate_enter_operation(dir.path(), "ssh_upload", quick));
  EXPECT_TRUE(first.holds() && second.holds());
  EXPECT_FALSE(base::FileLock::try_acquire(dir / "activation.lock")) << "an activation waits for the holders";
  first.release();
  second.release();
  EXPECT_TRUE(base::FileLock::try_acquire(dir / "activation.lock"));
}

TEST_F(ActivationGateTest, RunningActivationRefusesAfterTheLimit) {
  hold_exclusively();
  try {
    run(update_gate_enter_operation(dir.path(), "ssh_read", quick));
    ADD_FAILURE() << "admitted";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "release activation is still running; this operation was not started");
  }
  // Exempt labels and a program without an installation are never held up.
  for (const char* label : {"ssh_list_servers", "ssh_connection_status"}) {
    EXPECT_FALSE(run(update_gate_enter_operation(dir.path(), label, quick)).holds()) << label;
  }
  EXPECT_FALSE(run(update_gate_enter_operation(std::nullopt, "ssh_read", quick)).holds());
}

TEST_F(ActivationGateTest, UnusableDirectoryFailsWithTheGateContext) {
  try {
    run(update_gate_enter_operation(dir / "missing", "ssh_read", quick));
    ADD_FAILURE() << "admitted";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "entering updater operation gate");
  }
}

// Call-path behaviour with test bodies in place of the real tools.
class CallPathTest : public test::ToolServerHarness {
 protected:
  std::shared_ptr<ToolServer> server(std::shared_ptr<ToolBodyTable> table,
                                     std::optional<std::filesystem::path> release_dir = std::nullopt) {
    ToolServerState state = tool_server_state_new(test::runtime_over(dir, ""), std::move(release_dir));
    state.bodies = std::move(table);
    return tool_server_new(std::move(state));
  }

  fernquill::test::TempDir dir;
};

awaitable<ToolOutcome> stun_body(ToolCall) {
  Json value = Json::parse(R"({
    "secret": "top",
    "stun_key": {"id": "k1", "secret": "s1"},
    "other": {"secret": "kept"},
    "stun_keys": [{"id": "k2", "secret": "s2"}, [{"secret": "nested"}], "plain"],
    "deep": {"stun_key": {"secret": "s3", "stun_keys": [{"secret": "s4"}]}}
  })");
  co_return ToolOutcome::of(std::move(value));
}

awaitable<ToolOutcome> echo_body(ToolCall call) {
  Json seen{{"arguments", call.arguments},
            {"name", call.name},
            {"inputResponses", call.context.input_responses ? *call.context.input_responses : Json()},
            {"requestState", call.context.request_state ? Json(*call.context.request_state) : Json()},
            {"protocolVersion", call.context.protocol_version ? Json(*call.context.protocol_version) : Json()},
            {"formElicitation", call.context.form_elicitation},
            {"clientLabel", call.context.client_label ? Json(*call.context.client_label) : Json()}};
  co_return ToolOutcome::of(std::move(seen));
}

// Long enough that the progress delivery reads the start report before the
// body ends, even on a loaded machine.
awaitable<ToolOutcome> slow_body(ToolCall) {
  co_await async::sleep_for(std::chrono::milliseconds(400));
  co_return ToolOutcome::of(Json{{"success", true}});
}

awaitable<ToolOutcome> failing_body(ToolCall) {
  co_await async::sleep_for(std::chrono::milliseconds(400));
  throw base::Error("the disk is full");
}

TEST_F(CallPathTest, StunKeySecretsAreRemovedOnlyWhereTheyBelong) {
  auto table = tool_body_table_default();
  table->add("ssh_node_manage", stun_body);
  Json answer;
  serve(server(table), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    answer = co_await test::call(client, 2, "ssh_node_manage");
  });
  const Json expected = Json::parse(R"({
    "secret": "top",
    "stun_key": {"id": "k1"},
    "other": {"secret": "kept"},
    "stun_keys": [{"id": "k2"}, [{"secret": "nested"}], "plain"],
    "deep": {"stun_key": {"stun_keys": [{}]}}
  })");
  EXPECT_EQ(answer["result"]["structuredContent"], expected);
  EXPECT_EQ(Json::parse(answer["result"]["content"][0]["text"].get<std::string>()), expected);
}

TEST_F(CallPathTest, TheBodySeesWhatTheRequestCarried) {
  auto table = tool_body_table_default();
  table->add("ssh_history", echo_body);
  Json first;
  Json repeated;
  Json absent_arguments;
  serve(server(table), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2025-06-18", R"({"elicitation":{}})");
    first = co_await test::call(client, 2, "ssh_history", R"({"limit":3})");
    repeated = co_await test::call(
        client, 3, "ssh_history", "{}",
        R"({"inputResponses":{"k":{"action":"accept"}},"requestState":"rs1.x.y","_meta":{)"
        R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
        R"("io.modelcontextprotocol/clientCapabilities":{"elicitation":{"url":{}}}}})");
    absent_arguments = co_await test::call(client, 4, "ssh_history", "");
  });
  const Json& seen = first["result"]["structuredContent"];
  EXPECT_EQ(seen["arguments"], (Json{{"limit", 3}}));
  EXPECT_EQ(seen["name"], "ssh_history");
  EXPECT_EQ(seen["inputResponses"], nullptr);
  EXPECT_EQ(seen["requestState"], nullptr);
  EXPECT_EQ(seen["protocolVersion"], "2025-06-18");
  EXPECT_EQ(seen["formElicitation"], true);
  EXPECT_EQ(seen["clientLabel"], "probe 0.9");
  const Json& again = repeated["result"]["structuredContent"];
  EXPECT_EQ(again["inputResponses"], (Json{{"k", Json{{"action", "accept"}}}}));
  EXPECT_EQ(again["requestState"], "rs1.x.y");
  EXPECT_EQ(again["protocolVersion"], "2026-07-28");
  EXPECT_EQ(again["formElicitation"], false) << "only url elicitation";
  EXPECT_EQ(absent_arguments["result"]["structuredContent"]["arguments"], Json::object());
}

// Collects the progress messages sent with `token` until the next answer;
// a late report of an earlier call (another token) is skipped.
awaitable<std::vector<std::string>> progress_until_answer(LineClient& client, int token, Json& answer) {
  std::vector<std::string> reported;
  while (true) {
    Json message = co_await client.receive();
    if (message.contains("id")) {
      answer = std::move(message);
      co_return reported;
    }
    if (message.value("method", "") == "notifications/progress" && message["params"]["progressToken"] == token) {
      reported.push_back(message["params"].value("message", ""));
    }
  }
}

TEST_F(CallPathTest, ProgressReportsStartAndCompletionOnly) {
  auto table = tool_body_table_default();
  table->add("ssh_tail", slow_body);
  table->add("ssh_monitor", failing_body);
  Json succeeded;
  Json failed;
  Json untokened;
  std::vector<std::string> success_reports;
  std::vector<std::string> failure_reports;
  serve(server(table), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    co_await test::send_call(client, 2, "ssh_tail", "{}", R"({"_meta":{"progressToken":7}})");
    success_reports = co_await progress_until_answer(client, 7, succeeded);
    co_await test::send_call(client, 3, "ssh_monitor", "{}", R"({"_meta":{"progressToken":8}})");
    failure_reports = co_await progress_until_answer(client, 8, failed);
    untokened = co_await test::call(client, 4, "ssh_tail");
  });
  ASSERT_FALSE(success_reports.empty());
  EXPECT_EQ(success_reports.front(), "ssh_tail started");
  for (const auto& message : success_reports) {
    EXPECT_TRUE(message == "ssh_tail started" || message == "ssh_tail completed") << message;
  }
  EXPECT_EQ(failure_reports, std::vector<std::string>{"ssh_monitor started"});
  EXPECT_EQ(failed["result"]["content"][0]["text"], "ssh_monitor failed: the disk is full");
  EXPECT_EQ(untokened["id"], 4) << "no notifications without a token";
}

TEST_F(CallPathTest, ExemptToolsRunDuringAnActivation) {
  auto lock = base::UniqueFd(::open((dir / "activation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  auto table = tool_body_table_default();
  table->add("ssh_connection_status", echo_body);
  Json listing;
  Json status;
  Json non_text_action;
  serve(server(table, dir.path()), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    listing = co_await test::call(client, 2, "ssh_list_servers");
    status = co_await test::call(client, 3, "ssh_connection_status", R"({"action":"status"})");
    non_text_action = co_await test::call(client, 4, "ssh_connection_status", R"({"action":5})");
  });
  EXPECT_EQ(listing["result"]["isError"], false);
  EXPECT_EQ(status["result"]["isError"], false);
  EXPECT_EQ(non_text_action["result"]["isError"], false);
}

}  // namespace
}  // namespace fernquill::tools
