#pragma once

// Reloading a runtime's server catalog from its source: the local catalog
// file, environment file and network state file, or the runtime's catalog
// store. Reloads of one runtime and its derived instances run one at a time.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "ssh/runtime/runtime.h"
#include "ssh/runtime/server_catalog.h"

namespace fernquill::ssh {

// What a catalog store offers beyond CatalogStore for reloading: a store
// that does not implement it is already kept current by its own
// synchronisation, and a reload through it reports the catalog as it is.
class ReloadableCatalogStore {
 public:
  virtual ~ReloadableCatalogStore() = default;
  // Brings the runtime's catalog up to the store's source.
  virtual boost::asio::awaitable<CatalogReloadSummary> reload() = 0;
  // A positive period when the store wants to be reloaded periodically.
  virtual std::optional<std::chrono::milliseconds> refresh_period() const = 0;
};

// The reload interface of the runtime's store, or null.
ReloadableCatalogStore* reloadable_store(const SshRuntime& runtime) noexcept;

// Takes the reload lock, reloads, and returns the result unchanged.
boost::asio::awaitable<CatalogReloadSummary> catalog_reload(SshRuntime runtime);

// The body of a reload; call it with the reload lock held. From the local
// files: loads the catalog (with the server variables of `env`) and the
// network state, and on any failure changes nothing and throws that error;
// otherwise installs the routes and then applies the catalog.
boost::asio::awaitable<CatalogReloadSummary> catalog_reload_from_config(SshRuntime runtime,
                                                                        base::Environment env);
// The same with the environment of this process as it is now.
boost::asio::awaitable<CatalogReloadSummary> catalog_reload_from_config(SshRuntime runtime);

}  // namespace fernquill::ssh
