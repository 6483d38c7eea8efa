#include "ssh/runtime/catalog_reload.h"

#include <utility>

#include "config/local_catalog.h"
#include "routing/network_state.h"
#include "ssh/runtime/catalog_apply.h"
#include "ssh/runtime/catalog_swap.h"
#include "ssh/runtime/route_runtime.h"

namespace fernquill::ssh {

ReloadableCatalogStore* reloadable_store(const SshRuntime& runtime) noexcept {
  return dynamic_cast<ReloadableCatalogStore*>(runtime.catalog_store.get());
}

boost::asio::awaitable<CatalogReloadSummary> catalog_reload(SshRuntime runtime) {
  auto locking = runtime.catalog->reload_lock().lock();
  auto guard = co_await std::move(locking);
  auto reload = catalog_reload_from_config(std::move(runtime));
  CatalogReloadSummary summary = co_await std::move(reload);
  co_return summary;
}

boost::asio::awaitable<CatalogReloadSummary> catalog_reload_from_config(SshRuntime runtime) {
  auto reload = catalog_reload_from_config(std::move(runtime), base::Environment::process());
  CatalogReloadSummary summary = co_await std::move(reload);
  co_return summary;
}

boost::asio::awaitable<CatalogReloadSummary> catalog_reload_from_config(SshRuntime runtime,
                                                                        base::Environment env) {
  if (runtime.catalog_store) {
    if (auto* store = reloadable_store(runtime)) {
      auto reload = store->reload();
      CatalogReloadSummary summary = co_await std::move(reload);
      co_return summary;
    }
    auto current = catalog_summary_current(runtime);
    CatalogReloadSummary summary = co_await std::move(current);
    co_return summary;
  }

  // Both loads come first, so that a failure of either leaves the routes
  // and the catalog as they were.
  const config::LocalCatalogPaths paths{runtime.catalog_path, runtime.env_path};
  ServerCatalog catalog = config::local_catalog_load(paths, env);
  routing::RouteCatalog routes = routing::network_state_load_optional(runtime.network_state_path);

  auto replace_routes = route_runtime_replace(runtime, std::move(routes));
  co_await std::move(replace_routes);
  auto apply = catalog_apply(runtime, std::move(catalog));
  CatalogReloadSummary summary = co_await std::move(apply);
  co_return summary;
}

}  // namespace fernquill::ssh
