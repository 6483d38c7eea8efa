#pragma once

// The JSON-RPC errors the stdio bridge answers by itself, and the fixed
// lines it writes.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fernquill::companion {

// Whether the request reached the companion.
enum class BridgeOutcome {
  not_sent,  // it never reached the companion
  unknown,   // it may have run
};

inline constexpr std::string_view bridge_invalid_message = "Invalid JSON-RPC message";
inline constexpr std::string_view bridge_activation_running_message =
    "Release activation is still running; this operation was not started.";
inline constexpr std::string_view bridge_not_ready_message =
    "FernQuill background could not become ready; this request was not sent. {}";
inline constexpr std::string_view bridge_too_many_message = "Too many outstanding FernQuill requests";
inline constexpr std::string_view bridge_connection_ended_message =
    "FernQuill background connection ended; request outcome is unknown. Inspect remote state before retrying.";

inline constexpr std::string_view bridge_initialized_line = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
inline constexpr std::string_view bridge_tools_changed_line =
    R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

// One line of compact JSON, keys sorted, without line feed:
// {"error":{"code":-32000,"data":{"automatic_replay":false,"outcome":O},"message":M},"id":I,"jsonrpc":"2.0"}
std::string bridge_error_response(const nlohmann::json& id, std::string_view message, BridgeOutcome outcome);

}  // namespace fernquill::companion
