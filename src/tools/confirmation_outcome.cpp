#include "tools/confirmation_outcome.h"

#include <utility>

namespace fernquill::tools {

mcp::InputRequiredResult input_required_result(confirmation::InputRequired asked) {
  mcp::InputRequiredResult result;
  result.input_requests[asked.key] =
      mcp::elicitation_input_request(std::move(asked.message), std::move(asked.requested_schema));
  result.request_state = std::move(asked.request_state);
  return result;
}

CommandOutcome command_outcome(confirmation::GateResult result) {
  if (auto* asked = std::get_if<confirmation::InputRequired>(&result)) return input_required_result(std::move(*asked));
  return ToolOutcome::of(std::get<nlohmann::json>(std::move(result)));
}

}  // namespace fernquill::tools
