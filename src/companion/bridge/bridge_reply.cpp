#include "companion/bridge/bridge_reply.h"

namespace fernquill::companion {

std::string bridge_error_response(const nlohmann::json& id, std::string_view message, BridgeOutcome outcome) {
  nlohmann::json data = {{"automatic_replay", false},
                         {"outcome", outcome == BridgeOutcome::not_sent ? "not_sent" : "unknown"}};
  nlohmann::json error = {{"code", -32000}, {"data", std::move(data)}, {"message", std::string(message)}};
  nlohmann::json response = {{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}};
  return response.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace fernquill::companion
