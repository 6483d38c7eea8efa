#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "confirmation/confirmation_context.h"
#include "confirmation/confirmation_question.h"
#include "confirmation/confirmation_store.h"
#include "confirmation/owner.h"

namespace fernquill::confirmation {

enum class GuardDecisionKind { allow, confirm, deny };

// One target of an execution plan with the guard decision for it. A deny
// without findings means the command could not be assessed under a deny
// policy.
struct PlanTarget {
  std::string name;
  GuardDecisionKind decision = GuardDecisionKind::allow;
  std::vector<PlanFinding> findings;
};

// What the gate reads of an execution plan. `details` carries the planning
// tool's own plan through the gate to its run step untouched.
struct GatePlan {
  PlanDigest digest{};
  std::vector<PlanTarget> targets;
  std::string command;
  std::any details;
};

// The input-required answer of protocol "2026-07-28": the call ends, the
// client asks the user with this elicitation form (under `key`) and repeats
// the call with `request_state` and the answer.
struct InputRequired {
  std::string key;
  std::string message;
  nlohmann::json requested_schema;
  std::string request_state;
};

// The call's result: the run step's result, or an input-required answer.
using GateResult = std::variant<nlohmann::json, InputRequired>;

// The steps of the planning tool that the gate drives.
struct GateHooks {
  // Plans the command; throws the planning error. Called at most three times.
  std::function<boost::asio::awaitable<GatePlan>()> plan;
  // Writes the audit record of a guard decision ("deny" or "confirm") with
  // its outcome (a code, "accepted" or "confirmation_failed"). Must not throw.
  std::function<void(const GatePlan& plan, std::string_view decision, std::string_view outcome)> record;
  // Runs the command with the freshest plan and returns the tool's result.
  std::function<boost::asio::awaitable<nlohmann::json>(GatePlan plan)> run;
};

struct GateOptions {
  // How long the user is given to answer an elicitation request.
  std::chrono::steady_clock::duration elicitation_wait = elicitation_lifetime;
  // How long the withdrawal notice of an unanswered request may take.
  std::chrono::steady_clock::duration cancel_notice_limit = std::chrono::seconds(1);
};

// Carries one command request from its plan to its run: applies the plan's
// guard decisions, asks the user when a target needs confirmation (by
// elicitation, or on protocol "2026-07-28" by an input-required result that
// the repeated call resolves), checks that the plan did not change and runs
// it. Confirmation failures throw ConfirmationError.
boost::asio::awaitable<GateResult> execute_confirmation_gate(ConfirmationStore& store, ConfirmationOwner owner,
                                                             const ConfirmationContext& context, GateHooks hooks,
                                                             GateOptions options = {});

}  // namespace fernquill::confirmation
