// A command tool's confirmation through the tool server: a test body in
// place of ssh_execute drives the confirmation gate, and the client answers
// by elicitation or, on protocol "2026-07-28", by repeating the call.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "confirmation/confirmation_gate.h"
#include "confirmation/confirmation_store.h"
#include "tool_server_harness.h"
#include "tools/confirmation_outcome.h"
#include "tools/tool_body_table.h"

namespace fernquill::tools {
namespace {

using boost::asio::awaitable;
using test::Json;
using test::LineClient;

std::atomic<int> runs{0};

awaitable<confirmation::GatePlan> plan_command(std::string command) {
  confirmation::GatePlan plan;
  plan.digest.fill(9);
  plan.command = std::move(command);
  confirmation::PlanTarget target;
  target.name = "web1";
  target.decision = confirmation::GuardDecisionKind::confirm;
  target.findings.push_back(confirmation::PlanFinding{0, 5, "delete", "Deletes files.", false});
  plan.targets.push_back(std::move(target));
  co_return plan;
}

awaitable<Json> run_command(confirmation::GatePlan plan) {
  ++runs;
  co_return Json{{"success", true}, {"command", plan.command}};
}

awaitable<CommandOutcome> confirming_execute(ToolCall call) {
  const std::string command = call.arguments.value("command", "");
  confirmation::GateHooks hooks;
  hooks.plan = [command] { return plan_command(command); };
  hooks.record = [](const confirmation::GatePlan&, std::string_view, std::string_view) {};
  hooks.run = [](confirmation::GatePlan plan) { return run_command(std::move(plan)); };
  const confirmation::ConfirmationContext context = call.context.confirmation_context();
  auto op = confirmation::execute_confirmation_gate(*call.state().confirmations, confirmation::ConfirmationOwner{},
                                                    context, std::move(hooks));
  confirmation::GateResult result = co_await std::move(op);
  co_return command_outcome(std::move(result));
}

class CommandConfirmationTest : public test::ToolServerHarness {
 protected:
  CommandConfirmationTest() {
    runs = 0;
    ToolServerState state = tool_server_state_new(test::runtime_over(dir, ""));
    auto table = tool_body_table_default();
    table->add_command("ssh_execute", confirming_execute);
    state.bodies = table;
    server = tool_server_new(std::move(state));
  }

  // Calls ssh_execute and answers the elicitation request with `reply`.
  awaitable<Json> call_and_answer(LineClient& client, std::string_view reply, Json& question) {
    co_await test::send_call(client, 2, "ssh_execute", R"({"server":"web1","command":"rm -r /tmp/x"})");
    question = co_await client.receive();
    Json answer{{"jsonrpc", "2.0"}, {"id", question["id"]}, {"result", Json::parse(reply)}};
    co_await client.send(answer);
    co_return co_await client.receive();
  }

  fernquill::test::TempDir dir;
  std::shared_ptr<ToolServer> server;
};

TEST_F(CommandConfirmationTest, AcceptedElicitationRunsTheCommand) {
  Json question;
  Json answer;
  serve(server, [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2025-11-25", R"({"elicitation":{}})");
    answer = co_await call_and_answer(client, R"({"action":"accept","content":{"execute":true}})", question);
  });
  EXPECT_EQ(question["method"], "elicitation/create");
  EXPECT_TRUE(question["params"]["message"].get<std::string>().starts_with("Execute on web1?\n"));
  EXPECT_EQ(answer["result"]["isError"], false) << answer.dump();
  EXPECT_EQ(answer["result"]["structuredContent"], (Json{{"success", true}, {"command", "rm -r /tmp/x"}}));
  EXPECT_EQ(runs, 1);
}

TEST_F(CommandConfirmationTest, DeclinedElicitationIsACodedFailure) {
  Json question;
  Json answer;
  serve(server, [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2025-11-25", R"({"elicitation":{}})");
    answer = co_await call_and_answer(client, R"({"action":"decline"})", question);
  });
  const Json& result = answer["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["structuredContent"]["code"], "confirmation_declined");
  EXPECT_FALSE(result["structuredContent"].contains("tool"));
  EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump(2));
  EXPECT_EQ(runs, 0);
}

TEST_F(CommandConfirmationTest, InputRequiredRoundTripOnTheNewestProtocol) {
  Json unasked;
  Json first;
  Json second;
  Json reused;
  serve(server, [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2026-07-28");
    // Without declared elicitation support there is nobody to ask.
    const std::string bare = std::string(R"({"_meta":)") + std::string(test::kMeta2026) + "}";
    unasked = co_await test::call(client, 5, "ssh_execute", R"({"server":"web1","command":"rm -r /tmp/x"})", bare);
    const std::string meta =
        R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
        R"("io.modelcontextprotocol/clientCapabilities":{"elicitation":{}}}})";
    first = co_await test::call(client, 2, "ssh_execute", R"({"server":"web1","command":"rm -r /tmp/x"})", meta);
    Json repeat = Json::parse(meta);
    repeat["requestState"] = first["result"]["requestState"];
    repeat["inputResponses"] =
        Json{{"fernquill_execute_confirmation", Json{{"action", "accept"}, {"content", Json{{"execute", true}}}}}};
    const std::string repeat_text = repeat.dump();
    second = co_await test::call(client, 3, "ssh_execute", R"({"server":"web1","command":"rm -r /tmp/x"})",
                                 repeat_text);
    reused = co_await test::call(client, 4, "ssh_execute", R"({"server":"web1","command":"rm -r /tmp/x"})",
                                 repeat_text);
  });
  EXPECT_EQ(unasked["result"]["structuredContent"]["code"], "confirmation_unavailable");
  const Json& asked = first["result"];
  ASSERT_EQ(asked["resultType"], "input_required") << first.dump();
  const Json& form = asked["inputRequests"]["fernquill_execute_confirmation"];
  EXPECT_EQ(form["method"], "elicitation/create");
  EXPECT_TRUE(form["params"]["message"].get<std::string>().starts_with("Execute on web1?\n"));
  EXPECT_EQ(second["result"]["structuredContent"], (Json{{"success", true}, {"command", "rm -r /tmp/x"}}));
  EXPECT_EQ(reused["result"]["structuredContent"]["code"], "already_used");
  EXPECT_EQ(runs, 1);
}

TEST_F(CommandConfirmationTest, InputRequiredNeedsTheNewestProtocol) {
  // A body that asks for input on an older protocol reaches the client as the
  // library's protocol error.
  Json answer;
  ToolServerState state = tool_server_state_new(test::runtime_over(dir, ""));
  auto table = tool_body_table_default();
  table->add_command("ssh_execute", [](ToolCall) -> awaitable<CommandOutcome> {
    mcp::InputRequiredResult later;
    later.request_state = "rs1.a.b";
    co_return later;
  });
  state.bodies = table;
  serve(tool_server_new(std::move(state)), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2025-11-25");
    answer = co_await test::call(client, 2, "ssh_execute");
  });
  EXPECT_EQ(answer["error"]["code"], -32600);
  EXPECT_EQ(answer["error"]["message"], "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer");
}

}  // namespace
}  // namespace fernquill::tools
