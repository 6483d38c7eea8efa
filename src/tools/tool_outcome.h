#pragma once

// What a tool body ends with, and the errors that carry a machine-readable
// code to the client.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mcp/server_handler.h"

namespace fernquill::tools {

// A finished tool body's result.
struct ToolOutcome {
  // The structured content of the result, as it stands.
  std::optional<nlohmann::json> structured;
  // The text of the result, as it stands.
  std::optional<std::string> text;
  // The result document; the secrets of STUN keys are removed from it.
  nlohmann::json value;
  // Shown instead of `value` in the text and the structured content.
  std::optional<nlohmann::json> override_value;
  // The result's error flag, for a failure the body reports as a result.
  bool is_error = false;

  static ToolOutcome of(nlohmann::json value) {
    ToolOutcome outcome;
    outcome.value = std::move(value);
    return outcome;
  }
};

// What a command tool's body ends with besides an error: a finished outcome,
// or a confirmation the client answers by repeating the call.
using CommandOutcome = std::variant<ToolOutcome, mcp::InputRequiredResult>;

// An error with a code the client acts on. Its display text is the code,
// ": " and the message; for "guard_denied" and "guard_unassessed" a full
// stop (unless the message ends in one) and " Ask the user to review the
// command in a terminal." follow.
class CodedToolError : public base::Error {
 public:
  CodedToolError(std::string_view code, std::string message);

  const std::string& code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string display() const;

 private:
  std::string code_;
  std::string detail_;
};

}  // namespace fernquill::tools
