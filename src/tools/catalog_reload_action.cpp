#include "tools/catalog_reload_action.h"

#include <utility>

#include "ssh/runtime/catalog_reload.h"

namespace fernquill::tools {

nlohmann::json catalog_reload_result(const ssh::CatalogReloadSummary& summary) {
  const bool changed = !summary.added.empty() || !summary.updated.empty() || !summary.removed.empty();
  return nlohmann::json{{"success", true},
                        {"action", "reload"},
                        {"hot_reload", true},
                        {"changed", changed},
                        {"report", nlohmann::json(ssh::catalog_summary_json(summary))}};
}

boost::asio::awaitable<nlohmann::json> catalog_reload_action(ToolServerState state) {
  auto op = ssh::catalog_reload(state.runtime);
  ssh::CatalogReloadSummary summary = co_await std::move(op);
  co_return catalog_reload_result(summary);
}

}  // namespace fernquill::tools
