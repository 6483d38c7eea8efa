#include "ssh/runtime/runtime.h"

#include <unistd.h>

#include <atomic>

#include "base/uuid.h"
#include "routing/network_state.h"
#include "ssh/pool/maintenance/pool_maintenance.h"
#include "ssh/runtime/runtime_shutdown.h"

namespace fernquill::ssh {

namespace {

std::atomic<std::uint64_t> next_instance_number{1};

std::uint64_t take_instance_number() { return next_instance_number.fetch_add(1, std::memory_order_relaxed); }

std::filesystem::path sibling_of(const std::filesystem::path& file, std::string_view name) {
  std::filesystem::path out = file;
  out.replace_filename(name);
  return out;
}

struct RuntimePaths {
  std::filesystem::path catalog;
  std::optional<std::filesystem::path> env_file;
  std::filesystem::path network_state;
};

SshRuntime runtime_over(const RuntimePaths& paths, config::ServerCatalog catalog,
                        routing::ExecutionRoutes execution_routes, routing::RouteCatalog routes) {
  SshRuntime runtime;
  runtime.catalog_path = paths.catalog;
  runtime.env_path = paths.env_file;
  runtime.network_state_path = paths.network_state;
  runtime.local_nodes = std::make_shared<LocalNodeRegistry>(sibling_of(paths.catalog, "fernquill-device"));
  runtime.execution_routes = std::make_shared<const routing::ExecutionRoutes>(std::move(execution_routes));
  runtime.routes = std::make_shared<RouteRuntimeCell>(std::move(routes));
  runtime.catalog = std::make_shared<ServerCatalogCell>(std::move(catalog));
  runtime.ingress = std::make_shared<IngressObservations>();
  runtime.gate = std::make_shared<DeviceAccessGate>();
  runtime.caller = std::make_shared<CallerAccessCell>();
  runtime.tunnel_registries = std::make_shared<TunnelRegistryList>();
  runtime.cert_cache = std::make_shared<SetOnceCell<CertificateCache>>();
  runtime.pool_maintenance = std::make_shared<PoolMaintenance>();
  runtime.stop_hooks = std::make_shared<RuntimeStopHooks>();
  runtime.instance_number = take_instance_number();
  runtime.record = std::make_shared<const RuntimeRecord>(RuntimeRecord{base::random_uuid_v4(), {}});
  runtime.background_owner = true;
  return runtime;
}

}  // namespace

void LocalNodeRegistry::set_device_lookup(DeviceLookup lookup) {
  std::lock_guard lock(mutex_);
  lookup_ = std::move(lookup);
}

std::optional<std::string> LocalNodeRegistry::configured_device(const std::optional<std::string>& instance) const {
  DeviceLookup lookup;
  {
    std::lock_guard lock(mutex_);
    lookup = lookup_;
  }
  if (!lookup) return std::nullopt;
  return lookup(instance);
}

void TunnelRegistryList::add(const std::shared_ptr<TunnelRegistry>& registry) {
  std::lock_guard lock(mutex_);
  std::erase_if(registries_, [](const auto& weak) { return weak.expired(); });
  registries_.push_back(registry);
}

std::vector<std::shared_ptr<TunnelRegistry>> TunnelRegistryList::live() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<TunnelRegistry>> out;
  for (const auto& weak : registries_) {
    if (auto strong = weak.lock()) out.push_back(std::move(strong));
  }
  return out;
}

void IngressObservations::record(std::string label, nlohmann::json observation) {
  std::lock_guard lock(mutex_);
  observations_.insert_or_assign(std::move(label), std::move(observation));
}

std::optional<nlohmann::json> IngressObservations::lookup(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = observations_.find(label);
  if (it == observations_.end()) return std::nullopt;
  return it->second;
}

SshRuntime ssh_runtime_new(config::ServerCatalog catalog, routing::ExecutionRoutes execution_routes,
                           routing::RouteCatalog routes, const base::Environment& env) {
  auto local = config::local_catalog_paths(env);
  RuntimePaths paths{local.catalog, local.env_file,
                     routing::network_state_path_for_catalog(local.catalog, env)};
  return runtime_over(paths, std::move(catalog), std::move(execution_routes), std::move(routes));
}

SshRuntime build_ssh_runtime_from_paths(const std::filesystem::path& catalog_file,
                                        const std::optional<std::filesystem::path>& env_file,
                                        const base::Environment& env) {
  RuntimePaths paths{catalog_file, env_file, routing::network_state_path_for_catalog(catalog_file, env)};
  auto catalog = config::local_catalog_load(config::LocalCatalogPaths{catalog_file, env_file}, env);
  auto execution_routes = routing::parse_execution_routes(env);
  auto routes = routing::network_state_load_optional(paths.network_state);
  return runtime_over(paths, std::move(catalog), std::move(execution_routes), std::move(routes));
}

SshRuntime build_ssh_runtime(const base::Environment& env) {
  auto local = config::local_catalog_paths(env);
  return build_ssh_runtime_from_paths(local.catalog, local.env_file, env);
}

SshRuntime build_center_ssh_runtime(std::shared_ptr<CatalogStore> store, config::ServerCatalog catalog,
                                    routing::RouteCatalog routes, const base::Environment& env) {
  auto runtime = ssh_runtime_new(std::move(catalog), {}, std::move(routes), env);
  runtime.catalog_store = std::move(store);
  return runtime;
}

std::string_view catalog_source_label(const SshRuntime& runtime) {
  if (!runtime.catalog_store) return kCatalogSourceLocal;
  return runtime.catalog_store->memory_only() ? kCatalogSourceMemoryOnly : kCatalogSourceCenterStore;
}

SshRuntime ssh_runtime_derive(const SshRuntime& runtime) {
  SshRuntime derived = runtime;
  derived.identity = InstanceIdentity{base::random_uuid_v4(), std::string(catalog_source_label(runtime)),
                                      static_cast<std::int64_t>(::getpid()), true};
  derived.caller = std::make_shared<CallerAccessCell>();
  // The instance's own tunnel registry is made by the tunnel code and entered
  // into the shared list; until then the instance has none of its own.
  derived.tunnels.reset();
  derived.instance_number = take_instance_number();
  // The watcher, the pool maintenance task, the certificate cache worker and
  // the cluster loop stay with the runtime that started them.
  derived.background_owner = false;
  derived.pool_maintenance.reset();
  return derived;
}

}  // namespace fernquill::ssh
