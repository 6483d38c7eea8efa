#pragma once

// The SSH runtime: the object behind every SSH operation of the program. It
// holds where the server catalog came from, the catalog itself, the route
// runtime, the access state, the connection pools and the registries.
//
// A runtime is a bundle of shared handles and is cheap to copy. Derived
// instances (ssh_runtime_derive) share the catalog, the route runtime, the
// device access gate, the pools and the shared registries, and have their own
// identity, caller access cell and tunnel registry. Management-mode copies
// are plain copies with `management_mode` set.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "config/local_catalog.h"
#include "routing/execution_routes.h"
#include "routing/route_catalog.h"
#include "ssh/runtime/access_state.h"
#include "ssh/runtime/route_runtime.h"
#include "ssh/runtime/runtime_authority.h"
#include "ssh/runtime/server_catalog.h"

namespace fernquill::ssh {

// Owned by the pool and tunnel code; the runtime only holds them.
class ConnectionPool;
class TunnelRegistry;
class CertificateCache;
class PoolMaintenance;
class RuntimeStopHooks;

inline constexpr std::string_view kCatalogSourceLocal = "local_configuration";
inline constexpr std::string_view kCatalogSourceMemoryOnly = "memory_only";
inline constexpr std::string_view kCatalogSourceCenterStore = "encrypted_center_store";

struct InstanceIdentity {
  std::string instance_id;     // random version-4 UUID, lower-case hyphenated
  std::string catalog_source;  // one of the kCatalogSource* labels
  std::int64_t process_id = 0;
  bool flag = true;
};

// The center's catalog store as the runtime sees it.
class CatalogStore {
 public:
  virtual ~CatalogStore() = default;
  virtual bool memory_only() const = 0;
};

// Takes a record copy and returns its replacement, or nothing to hide the
// server from this runtime. Called with the catalog read lock held: it must
// not take the catalog lock itself.
using TargetAdjuster = std::function<std::optional<config::ServerConfig>(config::ServerConfig)>;
using OwnerScope = std::array<std::uint8_t, 16>;

// The companion-local nodes of this device. Route selection asks it which
// device is configured under a local node instance.
class LocalNodeRegistry {
 public:
  // The device identifier configured under an instance (none: the default
  // instance), nothing when no node is configured there, or an error.
  using DeviceLookup = std::function<std::optional<std::string>(const std::optional<std::string>& instance)>;

  explicit LocalNodeRegistry(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const noexcept { return path_; }
  void set_device_lookup(DeviceLookup lookup);
  // Without a lookup no node is configured anywhere.
  std::optional<std::string> configured_device(const std::optional<std::string>& instance) const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  DeviceLookup lookup_;
};

// Every live tunnel registry of a runtime and its derived instances. Holds
// weak references, so a registry leaves the list when its owner is gone.
class TunnelRegistryList {
 public:
  void add(const std::shared_ptr<TunnelRegistry>& registry);
  std::vector<std::shared_ptr<TunnelRegistry>> live() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<TunnelRegistry>> registries_;
};

// A value that is set once and read without waiting afterwards.
template <typename T>
class SetOnceCell {
 public:
  bool set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// The last ingress observation of each managed route, by route label.
class IngressObservations {
 public:
  void record(std::string label, nlohmann::json observation);
  std::optional<nlohmann::json> lookup(const std::string& label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json> observations_;
};

struct RuntimeRecord {
  std::string id;  // random version-4 UUID
  std::vector<std::string> entries;
};

struct SshRuntime {
  // Configuration source.
  std::filesystem::path catalog_path;
  std::optional<std::filesystem::path> env_path;
  std::filesystem::path network_state_path;
  std::shared_ptr<const routing::ExecutionRoutes> execution_routes;
  std::shared_ptr<CatalogStore> catalog_store;  // center-backed runtimes only
  std::shared_ptr<RuntimeAuthority> authority;

  // Identity: absent on a runtime built from configuration.
  std::optional<InstanceIdentity> identity;
  std::uint64_t instance_number = 0;
  std::shared_ptr<const RuntimeRecord> record;

  // Catalog and routes.
  std::shared_ptr<ServerCatalogCell> catalog;
  std::shared_ptr<RouteRuntimeCell> routes;
  std::shared_ptr<LocalNodeRegistry> local_nodes;
  std::shared_ptr<IngressObservations> ingress;

  // Access.
  std::shared_ptr<DeviceAccessGate> gate;
  std::shared_ptr<CallerAccessCell> caller;
  std::shared_ptr<const TargetAdjuster> target_adjuster;
  std::optional<OwnerScope> owner_scope;
  bool management_mode = false;

  // Connections. The pools are created by the pool code; a runtime without
  // them opens nothing.
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<ConnectionPool> management_pool;
  std::shared_ptr<ConnectionPool> maintenance_resident;
  std::shared_ptr<ConnectionPool> maintenance_temporary;
  std::shared_ptr<TunnelRegistry> tunnels;                  // this instance's own
  std::shared_ptr<TunnelRegistryList> tunnel_registries;    // shared
  std::shared_ptr<SetOnceCell<CertificateCache>> cert_cache;
  // The pool maintenance task of the runtime that owns background work.
  std::shared_ptr<PoolMaintenance> pool_maintenance;
  // What the shutdown asks of the parts built on the runtime (running
  // commands); shared with derived instances.
  std::shared_ptr<RuntimeStopHooks> stop_hooks;

  // Only the runtime that started the shared background work (certificate
  // cache, catalog watcher, pool maintenance, cluster loop) stops it.
  bool background_owner = true;
};

// A runtime over the given catalog, execution routes and route catalog. The
// catalog paths and the network state path come from `env`.
SshRuntime ssh_runtime_new(config::ServerCatalog catalog, routing::ExecutionRoutes execution_routes,
                           routing::RouteCatalog routes, const base::Environment& env);

// Loads the catalog from the given files, the execution routes from `env`
// and the network state beside the catalog file (or FERNQUILL_NETWORK_STATE);
// the first failure is returned unchanged and nothing is built.
SshRuntime build_ssh_runtime_from_paths(const std::filesystem::path& catalog_file,
                                        const std::optional<std::filesystem::path>& env_file,
                                        const base::Environment& env);

// The runtime of the local configuration: paths from the environment.
SshRuntime build_ssh_runtime(const base::Environment& env);

// A runtime over a catalog delivered by the center, without execution
// routes, with the given catalog store installed.
SshRuntime build_center_ssh_runtime(std::shared_ptr<CatalogStore> store, config::ServerCatalog catalog,
                                    routing::RouteCatalog routes, const base::Environment& env);

// A derived instance: a new identity, caller cell, tunnel registry and
// instance number; everything else shared. It does not own the background
// work, so shutting it down leaves the parent's shared work running.
SshRuntime ssh_runtime_derive(const SshRuntime& runtime);

// The catalog source label of a runtime.
std::string_view catalog_source_label(const SshRuntime& runtime);


}  // namespace fernquill::ssh
