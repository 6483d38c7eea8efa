#include "ssh/runtime/catalog_apply.h"

#include <array>
#include <memory>
#include <utility>

#include "base/log.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/runtime/catalog_swap.h"
#include "ssh/runtime/connection_retirement.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

namespace {

constexpr std::string_view kLogTarget = "fernquill::ssh";

}  // namespace

CertificatePlanPredicate catalog_validity_evict_predicate(std::map<std::string, std::uint64_t> lowered) {
  return [lowered = std::move(lowered)](const CertificatePlanValidity& plan) {
    if (!plan.lifetime_limit_seconds || !plan.server_uid) return false;
    auto it = lowered.find(*plan.server_uid);
    return it != lowered.end() && it->second < *plan.lifetime_limit_seconds;
  };
}

boost::asio::awaitable<CatalogReloadSummary> catalog_apply(const SshRuntime& runtime, ServerCatalog next) {
  auto swap = catalog_swap(runtime, std::move(next));
  CatalogChanges changes = co_await std::move(swap);

  if (!changes.validity_lowered.empty()) {
    if (auto cache = runtime.cert_cache ? runtime.cert_cache->get() : nullptr) {
      auto evict = cert_cache_invalidate(std::move(cache), catalog_validity_evict_predicate(changes.validity_lowered));
      const bool acknowledged = co_await std::move(evict);
      if (!acknowledged) log::warn(kLogTarget, "SSH certificate cache has stopped");
    }
  }

  if (!changes.updated.empty() || !changes.removed.empty()) {
    auto retire = retire_routed_connections(runtime);
    co_await std::move(retire);
  }

  if (!changes.connection_changed.empty()) {
    auto purge = cert_cache_purge_servers(runtime, changes.connection_changed);
    co_await std::move(purge);
    // Server by server: the main pool, the management pool, then the two
    // pools of the maintenance chain.
    const std::array<std::shared_ptr<ConnectionPool>, 3> others{runtime.management_pool, runtime.maintenance_resident,
                                                                runtime.maintenance_temporary};
    for (const auto& name : changes.connection_changed) {
      auto retire_main = retire_server_connections_main(runtime, {name});
      co_await std::move(retire_main);
      for (const auto& pool : others) {
        if (!pool) continue;
        auto retire = pool->retire_server_name(name);
        co_await std::move(retire);
      }
    }
  }

  if (!changes.removed.empty()) {
    auto teardown = ssh_teardown_scope(runtime, changes.removed, AccessState::CatalogChanged);
    const TeardownReport report = co_await std::move(teardown);
    log::info(kLogTarget, "tore down removed SSH servers",
              {{"servers", changes.removed.size()},
               {"commands", report.commands},
               {"tunnels", report.tunnels},
               {"sessions", report.sessions},
               {"connections", report.connections},
               {"elapsed_ms", report.elapsed_ms}});
  }

  auto read_total = catalog_summary_after(runtime, changes);
  CatalogReloadSummary summary = co_await std::move(read_total);
  co_return summary;
}

}  // namespace fernquill::ssh
