#include "confirmation/confirmation_gate.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "async/cancellation.h"
#include "async/errors.h"
#include "async/timeout.h"
#include "base/error.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/confirmation_resolve.h"

namespace fernquill::confirmation {
namespace {

using boost::asio::awaitable;
using SteadyClock = std::chrono::steady_clock;

std::string outcome_word(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ConfirmationError& e) {
    return std::string(e.code_name());
  } catch (...) {
    return std::string(confirmation_failed_outcome);
  }
}

bool ends_wait(const base::Error& e) { return async::is_cancelled(e) || async::is_timeout(e); }

SteadyClock::duration remaining_until(SteadyClock::time_point deadline) {
  return std::max(deadline - SteadyClock::now(), SteadyClock::duration::zero());
}

template <typename T>
awaitable<T> until_ended(awaitable<T> op, const async::CancellationToken& token, SteadyClock::time_point deadline) {
  return async::with_timeout(async::with_cancellation(std::move(op), token), remaining_until(deadline));
}

// Elicitation road: admit, ask, wait for the answer, redeem. Returns when
// the user accepted; everything else throws.
awaitable<void> confirm_by_elicitation(ConfirmationStore& store, const ConfirmationOwner& owner,
                                       const ConfirmationContext& context, const GateHooks& hooks,
                                       const GatePlan& plan, const ConfirmationQuestion& question,
                                       const nlohmann::json& form, const GateOptions& options) {
  const ConfirmationId id = store.admit(owner, plan.digest, elicitation_lifetime);
  ConfirmationRemovalGuard removal(store, owner, id);
  const auto deadline = SteadyClock::now() + options.elicitation_wait;

  std::unique_ptr<ElicitationRequest> request;
  bool ended = false;
  try {
    request = co_await until_ended(context.peer->send_elicitation(question.text, form), context.cancellation, deadline);
  } catch (const base::Error& e) {
    if (!ends_wait(e)) throw;
    ended = true;
  }
  // Ended while the request was still being sent: the client has nothing
  // to withdraw.
  if (ended || !request) throw ConfirmationError::cancelled_before_execution();

  ElicitReply reply;
  try {
    reply = co_await until_ended(request->reply(), context.cancellation, deadline);
  } catch (const base::Error& e) {
    if (!ends_wait(e)) throw;
    ended = true;
  }
  if (ended) {
    try {
      co_await async::with_timeout(request->cancel(std::string(confirmation_cancel_reason)),
                                   options.cancel_notice_limit);
    } catch (const std::exception&) {
      // The notice is a courtesy; the call ends as declined either way.
    }
    throw ConfirmationError::cancelled_before_execution();
  }

  switch (reply.kind) {
    case ElicitReply::Kind::closed: throw base::Error("the confirmation connection closed");
    case ElicitReply::Kind::not_elicit: throw ConfirmationError::cancelled_before_execution();
    case ElicitReply::Kind::result: break;
  }
  if (!confirmation_accepted(reply.result)) {
    store.redeem(owner, plan.digest, id, false);
    throw ConfirmationError::host_declined();  // redeem always refuses a declined answer
  }
  std::optional<GatePlan> fresh;
  try {
    fresh = co_await hooks.plan();
  } catch (const std::exception&) {
    throw ConfirmationError::plan_changed();
  }
  store.redeem(owner, fresh->digest, id, true);
}

// Input-required road: leaves a pending confirmation for the repeated call
// and returns the sealed request state with the question.
InputRequired confirm_by_input_request(ConfirmationStore& store, const ConfirmationOwner& owner,
                                       const GatePlan& plan, const ConfirmationQuestion& question,
                                       nlohmann::json form) {
  store.keys();
  const ConfirmationId id = store.admit(owner, plan.digest, input_required_lifetime);
  ConfirmationRemovalGuard removal(store, owner, id);
  ConfirmationState state{id, std::string(confirmation_form_key), question.rules};
  InputRequired result{std::string(confirmation_form_key), question.text, std::move(form),
                       confirmation_state_seal(store, owner, plan.digest, state)};
  removal.release();
  return result;
}

}  // namespace

awaitable<GateResult> execute_confirmation_gate(ConfirmationStore& store, ConfirmationOwner owner,
                                                const ConfirmationContext& context, GateHooks hooks,
                                                GateOptions options) {
  GatePlan plan = co_await hooks.plan();

  std::exception_ptr failure;
  if (context.request_state || context.input_responses) {
    try {
      confirmation_resolve_response(context, store, owner, plan.digest);
    } catch (...) {
      failure = std::current_exception();
    }
  } else {
    // Denials, findings with messages first across all targets.
    for (const auto& target : plan.targets) {
      if (target.decision == GuardDecisionKind::deny && !target.findings.empty()) {
        hooks.record(plan, "deny", "guard_denied");
        throw ConfirmationError::guard_denied(target.findings.front().message);
      }
    }
    for (const auto& target : plan.targets) {
      if (target.decision == GuardDecisionKind::deny) {
        hooks.record(plan, "deny", "guard_unassessed");
        throw ConfirmationError::guard_unassessed();
      }
    }

    std::vector<PlanFinding> findings;
    std::vector<std::string> names;
    for (const auto& target : plan.targets) {
      names.push_back(target.name);
      if (target.decision != GuardDecisionKind::confirm) continue;
      findings.insert(findings.end(), target.findings.begin(), target.findings.end());
    }
    const ConfirmationQuestion question = build_confirmation_question(names, plan.command, findings);
    if (question.rules.empty()) co_return co_await hooks.run(std::move(plan));

    std::optional<InputRequired> respond;
    try {
      if (context.cancellation.is_cancelled()) throw ConfirmationError::cancelled_before_execution();
      if (!context.peer || !context.elicitation_supported) throw ConfirmationError::unavailable();
      nlohmann::json form = confirmation_form_schema();
      if (context.input_required_protocol()) {
        respond = confirm_by_input_request(store, owner, plan, question, std::move(form));
      } else {
        co_await confirm_by_elicitation(store, owner, context, hooks, plan, question, form, options);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (respond) co_return GateResult(std::move(*respond));
  }

  if (failure) {
    hooks.record(plan, "confirm", outcome_word(failure));
    std::rethrow_exception(failure);
  }
  hooks.record(plan, "confirm", "accepted");

  // The user said yes to this plan: run only if nothing changed since.
  std::optional<GatePlan> fresh;
  try {
    fresh = co_await hooks.plan();
  } catch (const std::exception&) {
    throw ConfirmationError::plan_changed();
  }
  if (fresh->digest != plan.digest) throw ConfirmationError::plan_changed();
  co_return co_await hooks.run(std::move(*fresh));
}

}  // namespace fernquill::confirmation
