#pragma once

// The hot reload of the local catalog: re-reads the catalog file, the
// environment file and the network state and applies them to the running
// program without a restart.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ssh/runtime/server_catalog.h"
#include "tools/tool_server_state.h"

namespace fernquill::tools {

// {"success": true, "action": "reload", "hot_reload": true, "changed",
// "report": {"added", "removed", "total", "updated"}}.
nlohmann::json catalog_reload_result(const ssh::CatalogReloadSummary& summary);

// Reloads the catalog of the state's runtime (serialised with every other
// reload) and answers with catalog_reload_result; a failure leaves the
// running catalog as it was and is thrown.
boost::asio::awaitable<nlohmann::json> catalog_reload_action(ToolServerState state);

}  // namespace fernquill::tools
