#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fernquill::confirmation {

// The client's answer to an elicitation form.
struct ElicitResult {
  std::string action;  // "accept", "decline" or "cancel"
  std::optional<nlohmann::json> content;
};

// Accepted only for action "accept" with content an object whose member
// "execute" is the boolean true. Everything else is a refusal.
bool confirmation_accepted(const ElicitResult& result);

// Reads an ElicitResult: `action` required ("accept", "decline", "cancel"),
// `content` and `_meta` optional, other members ignored. Nothing when the
// value does not have that shape.
std::optional<ElicitResult> elicit_result_from_json(const nlohmann::json& value);

}  // namespace fernquill::confirmation
