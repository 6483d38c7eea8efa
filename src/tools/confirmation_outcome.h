#pragma once

// Turns the confirmation gate's answer into what a command tool's body ends
// with.

#include "confirmation/confirmation_gate.h"
#include "mcp/server_handler.h"
#include "tools/tool_outcome.h"

namespace fernquill::tools {

// The input-required result that asks the client the gate's question.
mcp::InputRequiredResult input_required_result(confirmation::InputRequired asked);

// A finished gate becomes the outcome of its result document; an
// input-required answer becomes the input-required result.
CommandOutcome command_outcome(confirmation::GateResult result);

}  // namespace fernquill::tools
