#include "confirmation/confirmation_resolve.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "async/cancellation.h"
#include "base/clock.h"
#include "confirmation/binding.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/request_state.h"
#include "gate_harness.h"

namespace fernquill::confirmation {
namespace {

using namespace std::chrono_literals;
using Responses = std::map<std::string, nlohmann::json>;

const nlohmann::json accept_true = {{"action", "accept"}, {"content", {{"execute", true}}}};

// A first call's pending confirmation and the repeated call that answers it.
struct Retry {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  ConfirmationStore store{clock};
  ConfirmationOwner owner{ClientId{7}};
  PlanDigest digest = test::digest_of(3);
  ConfirmationId id{};
  ConfirmationContext context;

  void init() {
    id = store.admit(owner, digest, input_required_lifetime);
    context.protocol_version = "2026-07-28";
    context.request_state =
        confirmation_state_seal(store, owner, digest, {id, "fernquill_execute_confirmation", {"rule"}});
    context.input_responses = Responses{{"fernquill_execute_confirmation", accept_true}};
  }

  // The code and message of the refusal; nothing when it was accepted.
  std::optional<std::pair<std::string, std::string>> resolve(const ConfirmationOwner& who, const PlanDigest& d) {
    try {
      confirmation_resolve_response(context, store, who, d);
    } catch (const ConfirmationError& e) {
      return std::pair{std::string(e.code_name()), e.message()};
    }
    return std::nullopt;
  }
  std::optional<std::pair<std::string, std::string>> resolve() { return resolve(owner, digest); }
};

class ResolveTest : public ::testing::Test, public Retry {
 protected:
  void SetUp() override { init(); }
};

using Refusal = std::pair<std::string, std::string>;
const Refusal invalid_form{"confirmation_invalid", "The confirmation form response was invalid."};
const Refusal changed{"plan_changed", "The command target or policy changed; start a new call."};
const Refusal declined{"confirmation_declined", "The host declined or cancelled the command."};

TEST_F(ResolveTest, AcceptedOnceThenAlreadyUsed) {
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_EQ(resolve(), (Refusal{"already_used", "This confirmation was already used."}));
}

TEST_F(ResolveTest, RefusalsOfTheRepeatedCall) {
  struct Case {
    const char* name;
    std::function<void(Retry&)> change;
    Refusal expected;
  };
  const Case cases[] = {
      {"cancelled call",
       [](Retry& t) {
         async::CancellationSource s;
         s.cancel();
         t.context.cancellation = s.token();
       },
       {"confirmation_declined", "Confirmation was cancelled or timed out before execution."}},
      {"no inputResponses", [](Retry& t) { t.context.input_responses.reset(); },
       {"confirmation_invalid", "The retry requires requestState and inputResponses."}},
      {"no requestState", [](Retry& t) { t.context.request_state.reset(); },
       {"confirmation_invalid", "The retry requires requestState and inputResponses."}},
      {"garbled state", [](Retry& t) { t.context.request_state = "rs1.AAAA.AAAA"; }, changed},
      {"another plan digest", [](Retry& t) { t.digest = test::digest_of(4); }, changed},
      {"state expired", [](Retry& t) { t.clock->advance(601s); },
       {"confirmation_expired", "This confirmation expired."}},
      {"second key",
       [](Retry& t) { (*t.context.input_responses)["other"] = nlohmann::json::object(); }, invalid_form},
      {"answer under another key",
       [](Retry& t) { t.context.input_responses = Responses{{"other", accept_true}}; }, invalid_form},
      {"other protocol version", [](Retry& t) { t.context.protocol_version = "2025-06-18"; },
       invalid_form},
      {"answer no ElicitResult",
       [](Retry& t) {
         t.context.input_responses = Responses{{"fernquill_execute_confirmation", {{"action", "yes"}}}};
       },
       invalid_form},
      {"execute false",
       [](Retry& t) {
         t.context.input_responses = Responses{
             {"fernquill_execute_confirmation", {{"action", "accept"}, {"content", {{"execute", false}}}}}};
       },
       declined},
      {"cancel",
       [](Retry& t) {
         t.context.input_responses = Responses{{"fernquill_execute_confirmation", {{"action", "cancel"}}}};
       },
       declined},
  };
  for (const auto& c : cases) {
    Retry t;
    t.init();
    c.change(t);
    EXPECT_EQ(t.resolve(), c.expected) << c.name;
  }
}

TEST_F(ResolveTest, AnotherOwnerCannotUseACopiedState) {
  EXPECT_EQ(resolve(ConfirmationOwner{ClientId{8}}, digest), changed);
  EXPECT_EQ(resolve(ConfirmationOwner{}, digest), changed);
  EXPECT_EQ(resolve(), std::nullopt) << "the owner still can";
}

TEST_F(ResolveTest, DeclinedAnswerRemovesThePendingConfirmation) {
  context.input_responses = Responses{{"fernquill_execute_confirmation", {{"action", "decline"}}}};
  EXPECT_EQ(resolve(), declined);
  context.input_responses = Responses{{"fernquill_execute_confirmation", accept_true}};
  EXPECT_EQ(resolve(), (Refusal{"confirmation_evicted", "This confirmation is no longer pending; start a new call."}));
}

TEST_F(ResolveTest, StateBodyWithExtraMemberOpensAndWrongFormIsInvalid) {
  const auto keys = store.keys();
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(confirmation_state_to_json(
      {id, "fernquill_execute_confirmation", {}}));
  body["extra"] = 1;
  context.request_state = request_state_seal(keys->signing.reveal(), confirmation_binding(owner, digest),
                                             body.dump(), 600s, clock->wall_now());
  EXPECT_EQ(resolve(), std::nullopt);

  const auto other = store.admit(owner, digest, 600s);
  context.request_state = confirmation_state_seal(store, owner, digest, {other, "another_form", {}});
  EXPECT_EQ(resolve(), invalid_form);

  // A body that is no confirmation state.
  context.request_state = request_state_seal(keys->signing.reveal(), confirmation_binding(owner, digest),
                                             R"({"form":"fernquill_execute_confirmation","rules":[]})", 600s,
                                             clock->wall_now());
  EXPECT_EQ(resolve(), changed);
}

}  // namespace
}  // namespace fernquill::confirmation
