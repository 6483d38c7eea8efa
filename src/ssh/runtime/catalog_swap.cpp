#include "ssh/runtime/catalog_swap.h"

#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

boost::asio::awaitable<CatalogChanges> catalog_swap(const SshRuntime& runtime, ServerCatalog next) {
  CatalogChanges changes;
  ServerCatalog previous;
  {
    auto catalog = co_await runtime.catalog->write();
    changes = catalog_changes(catalog.servers(), next);
    previous = catalog.replace(std::move(next));
  }
  co_return changes;
}

namespace {

boost::asio::awaitable<std::uint64_t> catalog_total(const SshRuntime& runtime) {
  auto catalog = co_await runtime.catalog->read();
  co_return catalog.servers().size();
}

}  // namespace

boost::asio::awaitable<CatalogReloadSummary> catalog_summary_current(const SshRuntime& runtime) {
  CatalogReloadSummary summary;
  summary.total = co_await catalog_total(runtime);
  co_return summary;
}

boost::asio::awaitable<CatalogReloadSummary> catalog_summary_after(const SshRuntime& runtime,
                                                                   const CatalogChanges& changes) {
  CatalogReloadSummary summary{changes.added, changes.updated, changes.removed, 0};
  summary.total = co_await catalog_total(runtime);
  co_return summary;
}

}  // namespace fernquill::ssh
