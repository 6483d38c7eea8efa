#pragma once

// The few items of one JSON-RPC line that the stdio bridge decides on, read
// without building the message's whole tree.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fernquill::companion {

struct BridgeMessageSummary {
  std::optional<nlohmann::json> id;          // top-level `id`, any value (null included)
  std::optional<nlohmann::json> method;      // top-level `method`, any value
  bool has_error = false;                    // top-level `error` present, whatever its value
  std::optional<nlohmann::json> request_id;  // /params/requestId
  std::optional<nlohmann::json> name;        // /params/name
  std::optional<nlohmann::json> action;      // /params/arguments/action

  // A request has an id and a string method.
  bool is_request() const { return id.has_value() && method.has_value() && method->is_string(); }
  // A response has an id and no method member.
  bool is_response() const { return id.has_value() && !method.has_value(); }
  // The method when it is a string, else the empty view.
  std::string_view method_name() const;
};

// Reads one line as a single JSON text. Only white space may follow it.
// Throws base::Error (kind invalid_data) on a syntax failure, which includes
// nesting 128 or more arrays and objects deep. A valid line whose top-level
// value is not an object gives an all-absent summary. A member given twice
// counts with its last occurrence.
BridgeMessageSummary bridge_message_summary(std::string_view line);

// The key under which a request id is tracked: the id's compact JSON text,
// so the number 7, the string "7" and the number 7.0 are three keys.
std::string bridge_request_key(const nlohmann::json& id);

}  // namespace fernquill::companion
