#pragma once

// ssh_list_servers: the servers of the catalog, with address, login user,
// execution policy, how the program will authenticate and whether the
// server's policy is broken. Reads only the in-memory catalog.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "config/server_config.h"
#include "tools/tool_server_state.h"

namespace fernquill::tools {

// {"success": true, "count", "servers": [...]} in catalog order.
boost::asio::awaitable<nlohmann::json> list_servers_tool(ToolServerState state);

// The object of one catalog entry.
nlohmann::json list_servers_entry(const config::ServerConfig& entry);

// How the program will log in to the entry: "unavailable", "certificate",
// "password", "key_with_passphrase_or_agent", "key", "not_configured" or
// "agent_or_default".
std::string_view list_servers_authentication(const config::ServerConfig& entry);

}  // namespace fernquill::tools
