#pragma once

#include <cstdint>
#include <vector>

#include "confirmation/confirmation_store.h"
#include "confirmation/owner.h"

namespace fernquill::confirmation {

// The transcripts that bind a sealed text to its purpose, plan and owner.
// Confirmation: u32 length, "fernquill-confirmation-v1", the 32-byte plan
// digest, the owner marker. Copy plan: u32 length, "fernquill-copy-plan-v1",
// the owner marker. The owner marker is the u16 1 followed by the sixteen
// identifier bytes, or the u16 0 alone for an absent owner.
std::vector<std::uint8_t> confirmation_binding(const ConfirmationOwner& owner, const PlanDigest& digest);
std::vector<std::uint8_t> copy_plan_binding(const ConfirmationOwner& owner);

}  // namespace fernquill::confirmation
