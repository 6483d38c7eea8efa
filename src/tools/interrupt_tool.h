#pragma once

// ssh_interrupt: lists the commands this program instance is running for
// the caller (or for every client) and stops one of them by its execId.

#include <nlohmann/json.hpp>

#include "tools/tool_server.h"

namespace fernquill::tools {

inline constexpr std::string_view kAllClientsRefusedNote =
    "allClients was ignored: only an administrator of the center sees and stops the commands of other callers";

// Answers at once; never waits for the stopped command.
nlohmann::json interrupt_tool_run(const ToolServerState& state, const nlohmann::json& arguments);

}  // namespace fernquill::tools
