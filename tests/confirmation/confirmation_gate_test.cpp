#include "confirmation/confirmation_gate.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "async/cancellation.h"
#include "base/clock.h"
#include "confirmation/confirmation_error.h"
#include "gate_harness.h"

namespace fernquill::confirmation {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::run;

using Records = std::vector<std::pair<std::string, std::string>>;

class GateTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  ConfirmationStore store{clock};
  ConfirmationOwner owner{ClientId{1}};
  test::ClientScript client;
  test::FakeTool tool;
  ConfirmationContext context;
  GateOptions options;

  void SetUp() override {
    context.peer = std::make_shared<test::FakeElicitor>(client);
    context.elicitation_supported = true;
    context.protocol_version = "2025-06-18";
    tool.targets = {test::confirm_target("web1")};
  }

  GateResult gate() { return run(execute_confirmation_gate(store, owner, context, tool.hooks(), options)); }

  // The gate's failure; fails the test when the gate did not fail.
  std::optional<base::Error> gate_failure() {
    try {
      gate();
    } catch (const ConfirmationError& e) {
      code = std::string(e.code_name());
      return e;
    } catch (const base::Error& e) {
      code.reset();
      return e;
    }
    ADD_FAILURE() << "the gate did not fail";
    return std::nullopt;
  }
  std::optional<std::string> code;
};

TEST_F(GateTest, NoConfirmFindingsRunsTheFirstPlanWithoutAsking) {
  tool.targets = {PlanTarget{"web1", GuardDecisionKind::allow, {}},
                  PlanTarget{"web2", GuardDecisionKind::confirm, {}}};
  const auto result = gate();
  EXPECT_EQ(std::get<nlohmann::json>(result), (nlohmann::json{{"success", true}}));
  EXPECT_EQ(tool.plans, 1);
  EXPECT_TRUE(client.questions.empty());
  EXPECT_TRUE(tool.records.empty());
}

TEST_F(GateTest, DenialsAreRecordedAndRefused) {
  const PlanFinding f1{0, 2, "rule_a", "Refused here", false};
  const PlanFinding f2{0, 2, "rule_b", "Second finding.", false};
  tool.targets = {PlanTarget{"web1", GuardDecisionKind::deny, {}},
                  PlanTarget{"web2", GuardDecisionKind::deny, {f1, f2}}};
  auto failure = gate_failure();
  EXPECT_EQ(code, "guard_denied");
  EXPECT_EQ(failure->message(), "Refused here");
  EXPECT_EQ(tool.records, (Records{{"deny", "guard_denied"}}));

  tool.records.clear();
  tool.targets = {test::confirm_target("web1"), PlanTarget{"web2", GuardDecisionKind::deny, {}}};
  failure = gate_failure();
  EXPECT_EQ(code, "guard_unassessed");
  EXPECT_EQ(failure->message(), "The command could not be fully assessed under the server's deny policy.");
  EXPECT_EQ(tool.records, (Records{{"deny", "guard_unassessed"}}));
  EXPECT_FALSE(tool.ran_with);
}

TEST_F(GateTest, RefusedBeforeAskingWhenCancelledOrUnsupported) {
  async::CancellationSource cancelled;
  cancelled.cancel();
  context.cancellation = cancelled.token();
  auto failure = gate_failure();
  EXPECT_EQ(code, "confirmation_declined");
  EXPECT_EQ(failure->message(), "Confirmation was cancelled or timed out before execution.");

  context.cancellation = {};
  context.elicitation_supported = false;
  context.protocol_version = "2026-07-28";
  failure = gate_failure();
  EXPECT_EQ(code, "confirmation_unavailable") << "not an input-required result";

  context.elicitation_supported = true;
  context.peer.reset();
  gate_failure();
  EXPECT_EQ(code, "confirmation_unavailable");

  EXPECT_EQ(tool.records, (Records{{"confirm", "confirmation_declined"},
                                   {"confirm", "confirmation_unavailable"},
                                   {"confirm", "confirmation_unavailable"}}));
  EXPECT_TRUE(client.questions.empty());
  EXPECT_EQ(store.stored(), 0u);
}

TEST_F(GateTest, AcceptedAnswerRunsTheFreshPlanOnce) {
  client.reply = answer("accept", {{"execute", true}});
  const auto result = gate();
  EXPECT_EQ(std::get<nlohmann::json>(result), (nlohmann::json{{"success", true}}));
  ASSERT_EQ(client.questions.size(), 1u);
  EXPECT_EQ(client.questions[0],
            "Execute on web1?\nrm -rf /srv/data\nrecursive_delete_protected: This deletes a protected "
            "directory.\n/srv/data");
  EXPECT_EQ(client.schemas[0], confirmation_form_schema());
  EXPECT_EQ(tool.plans, 3);
  EXPECT_EQ(tool.records, (Records{{"confirm", "accepted"}}));
  EXPECT_EQ(store.stored(), 1u) << "remembered as used";
}

TEST_F(GateTest, DeclinedAndBrokenAnswers) {
  struct Case {
    std::optional<ElicitReply> reply;
    const char* code;  // nullptr: a plain error
    const char* message;
  };
  ElicitReply closed;
  closed.kind = ElicitReply::Kind::closed;
  ElicitReply other;
  other.kind = ElicitReply::Kind::not_elicit;
  const Case cases[] = {
      {answer("accept", {{"execute", false}}), "confirmation_declined",
       "The host declined or cancelled the command."},
      {answer("accept", nullptr), "confirmation_declined", "The host declined or cancelled the command."},
      {answer("cancel", nullptr), "confirmation_declined", "The host declined or cancelled the command."},
      {other, "confirmation_declined", "Confirmation was cancelled or timed out before execution."},
      {closed, nullptr, "the confirmation connection closed"},
  };
  for (const auto& c : cases) {
    client.reply = c.reply;
    tool.records.clear();
    const auto failure = gate_failure();
    EXPECT_EQ(failure->message(), c.message);
    if (c.code) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(tool.records, (Records{{"confirm", c.code}}));
    } else {
      EXPECT_FALSE(code);
      EXPECT_EQ(tool.records, (Records{{"confirm", "confirmation_failed"}}));
    }
    EXPECT_EQ(store.stored(), 0u) << c.message;
    EXPECT_FALSE(tool.ran_with);
  }
}

TEST_F(GateTest, PlanThatChangesWhileAskingOrBeforeRunningIsRefused) {
  client.reply = answer("accept", {{"execute", true}});
  client.while_asking = [this] { tool.digest = test::digest_of(2); };
  gate_failure();
  EXPECT_EQ(code, "plan_changed");
  EXPECT_EQ(tool.records, (Records{{"confirm", "plan_changed"}}));
  EXPECT_EQ(store.stored(), 0u);

  // A re-plan that fails counts as a changed plan too.
  client.while_asking = {};
  tool.digest = test::digest_of(1);
  tool.fail_plan = true;
  tool.plans = 0;
  tool.records.clear();
  gate_failure();
  EXPECT_EQ(code, "plan_changed");
  EXPECT_FALSE(tool.ran_with);
}

TEST_F(GateTest, PlanThatChangesAfterTheRedeemIsNotRun) {
  client.reply = answer("accept", {{"execute", true}});
  tool.before_plan = [this](int n) {
    if (n == 3) tool.digest = test::digest_of(9);
  };
  gate_failure();
  EXPECT_EQ(code, "plan_changed");
  EXPECT_EQ(tool.records, (Records{{"confirm", "accepted"}})) << "the answer itself was accepted";
  EXPECT_FALSE(tool.ran_with);
}

TEST_F(GateTest, CancellationWhileWaitingWithdrawsTheQuestion) {
  async::CancellationSource interrupt;
  context.cancellation = interrupt.token();
  client.while_asking = [&] { interrupt.cancel(); };
  const auto failure = gate_failure();
  EXPECT_EQ(code, "confirmation_declined");
  EXPECT_EQ(failure->message(), "Confirmation was cancelled or timed out before execution.");
  EXPECT_EQ(client.cancel_reasons, std::vector<std::string>{"command confirmation ended"});
  EXPECT_EQ(tool.records, (Records{{"confirm", "confirmation_declined"}}));
  EXPECT_EQ(store.stored(), 0u);
}

TEST_F(GateTest, UnansweredQuestionIsWithdrawnAtTheDeadline) {
  options.elicitation_wait = 20ms;
  const auto failure = gate_failure();
  EXPECT_EQ(code, "confirmation_declined");
  EXPECT_EQ(failure->message(), "Confirmation was cancelled or timed out before execution.");
  EXPECT_EQ(client.cancel_reasons, std::vector<std::string>{"command confirmation ended"});
  EXPECT_EQ(store.stored(), 0u);
}

TEST_F(GateTest, SendFailureEndsTheCall) {
  client.send_failure = base::Error("transport closed");
  const auto failure = gate_failure();
  EXPECT_EQ(failure->message(), "transport closed");
  EXPECT_EQ(tool.records, (Records{{"confirm", "confirmation_failed"}}));
  EXPECT_EQ(store.stored(), 0u);
}

TEST_F(GateTest, InputRequiredRoundTrip) {
  context.protocol_version = "2026-07-28";
  const auto first = gate();
  ASSERT_TRUE(std::holds_alternative<InputRequired>(first));
  const auto& asked = std::get<InputRequired>(first);
  EXPECT_EQ(asked.key, "fernquill_execute_confirmation");
  EXPECT_EQ(asked.requested_schema, confirmation_form_schema());
  EXPECT_EQ(asked.message.substr(0, 17), "Execute on web1?\n");
  EXPECT_TRUE(tool.records.empty()) << "the input-required answer records nothing";
  EXPECT_EQ(store.stored(), 1u);
  EXPECT_TRUE(client.questions.empty());

  context.request_state = asked.request_state;
  context.input_responses = std::map<std::string, nlohmann::json>{
      {"fernquill_execute_confirmation", {{"action", "accept"}, {"content", {{"execute", true}}}}}};
  const auto second = gate();
  EXPECT_EQ(std::get<nlohmann::json>(second), (nlohmann::json{{"success", true}}));
  EXPECT_EQ(tool.records, (Records{{"confirm", "accepted"}}));

  gate_failure();
  EXPECT_EQ(code, "already_used");
}

}  // namespace
}  // namespace fernquill::confirmation
