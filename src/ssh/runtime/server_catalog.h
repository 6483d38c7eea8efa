#pragma once

// The server catalog of a runtime: records by lower-cased name behind one
// fair asynchronous read-write lock, shared by a runtime and its derived
// instances. The catalog is replaced whole and never edited in place.
//
// Lock order: whoever needs both the route runtime's lock and this one takes
// the route runtime's first. No network I/O is ever awaited under either.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/mutex.h"
#include "async/rw_lock.h"
#include "config/local_catalog.h"
#include "config/server_config.h"
#include "ssh/runtime/background_task_slot.h"

namespace fernquill::ssh {

using config::ServerCatalog;
using config::ServerConfig;

// A catalog name as it is looked up: trimmed of surrounding Unicode white
// space and ASCII-lower-cased.
std::string catalog_name_key(std::string_view name);

// The record stored under exactly `key` (normalise it first), or null.
const ServerConfig* catalog_lookup(const ServerCatalog& catalog, std::string_view key);

class ServerCatalogCell {
 public:
  // Read access: the catalog stays as it is while the guard lives.
  class Reader {
   public:
    const ServerCatalog& servers() const noexcept { return *servers_; }
    void release() noexcept { guard_.release(); }

   private:
    friend class ServerCatalogCell;
    Reader(async::AsyncRwLock::ReadGuard guard, const ServerCatalog& servers)
        : guard_(std::move(guard)), servers_(&servers) {}
    async::AsyncRwLock::ReadGuard guard_;
    const ServerCatalog* servers_;
  };

  // Write access, for the swap of a catalog apply only.
  class Writer {
   public:
    const ServerCatalog& servers() const noexcept { return *servers_; }
    // Installs `next` whole and returns the catalog it replaced.
    ServerCatalog replace(ServerCatalog next) noexcept;
    void release() noexcept { guard_.release(); }

   private:
    friend class ServerCatalogCell;
    Writer(async::AsyncRwLock::WriteGuard guard, ServerCatalog& servers)
        : guard_(std::move(guard)), servers_(&servers) {}
    async::AsyncRwLock::WriteGuard guard_;
    ServerCatalog* servers_;
  };

  explicit ServerCatalogCell(ServerCatalog servers) : servers_(std::move(servers)) {}
  ServerCatalogCell(const ServerCatalogCell&) = delete;
  ServerCatalogCell& operator=(const ServerCatalogCell&) = delete;

  boost::asio::awaitable<Reader> read();
  boost::asio::awaitable<Writer> write();

  // The lock itself, for diagnostics and tests.
  async::AsyncRwLock& lock() noexcept { return lock_; }

  // Held for the whole of one reload: the reloads of a runtime and of its
  // derived instances run one at a time.
  async::AsyncMutex& reload_lock() noexcept { return reload_lock_; }
  // The background task that keeps this catalog current.
  BackgroundTaskSlot& watcher() noexcept { return watcher_; }

 private:
  async::AsyncRwLock lock_;
  ServerCatalog servers_;
  async::AsyncMutex reload_lock_;
  BackgroundTaskSlot watcher_;
};

// The result of an apply or a reload.
struct CatalogReloadSummary {
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> removed;
  std::uint64_t total = 0;

  friend bool operator==(const CatalogReloadSummary&, const CatalogReloadSummary&) = default;
};

// {"added":[...],"updated":[...],"removed":[...],"total":n}, in that order.
nlohmann::ordered_json catalog_summary_json(const CatalogReloadSummary& summary);

// What a catalog swap changed, worked out from the old and the new catalog
// side by side. Besides the summary lists it names the servers whose
// connections must be retired (a connection-relevant member changed) and the
// servers whose certificate lifetime limit went down (server UID to the new
// limit), for the certificate and pool steps that follow the swap.
struct CatalogChanges {
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> connection_changed;
  std::vector<std::string> removed;
  std::map<std::string, std::uint64_t> validity_lowered;  // server UID text -> new limit in seconds
};

CatalogChanges catalog_changes(const ServerCatalog& before, const ServerCatalog& after);

// Whether two records differ in any member, in-memory members included.
bool server_config_differs(const ServerConfig& a, const ServerConfig& b);
// Whether they differ in a member that decides how a connection is made.
bool server_config_connection_differs(const ServerConfig& a, const ServerConfig& b);

}  // namespace fernquill::ssh
