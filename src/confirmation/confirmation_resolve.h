#pragma once

#include <string>
#include <vector>

#include "confirmation/confirmation_context.h"
#include "confirmation/confirmation_store.h"
#include "confirmation/owner.h"

namespace fernquill::confirmation {

// The confirmation state sealed into the input-required result.
struct ConfirmationState {
  ConfirmationId nonce{};
  std::string form;
  std::vector<std::string> rules;
};

// Writes the state as JSON ("nonce", "form", "rules", in that order).
std::string confirmation_state_to_json(const ConfirmationState& state);
// Reads the state; unknown members are ignored. Throws base::Error.
ConfirmationState confirmation_state_from_json(std::string_view text);

// Seals a confirmation state for the owner and plan digest, valid for 600
// seconds from the store clock's wall time.
std::string confirmation_state_seal(ConfirmationStore& store, const ConfirmationOwner& owner,
                                    const PlanDigest& digest, const ConfirmationState& state);

// Turns a repeated call (carrying requestState and inputResponses) into an
// accepted confirmation: returns normally when accepted; otherwise throws a
// ConfirmationError, or the key error of the store. `digest` is the plan
// digest of the repeated call's own plan.
void confirmation_resolve_response(const ConfirmationContext& context, ConfirmationStore& store,
                                   const ConfirmationOwner& owner, const PlanDigest& digest);

}  // namespace fernquill::confirmation
