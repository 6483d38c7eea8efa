#pragma once

// The route runtime: the runtime's current route catalog behind a fair
// asynchronous read-write lock, replaced whole, and the read-only services on
// top of it (route address translation, route targets digest, path view).
//
// Lock order: this lock before the server catalog's.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/rw_lock.h"
#include "routing/route_catalog.h"
#include "routing/route_spec.h"

namespace fernquill::ssh {

struct SshRuntime;

class RouteRuntimeCell {
 public:
  class Reader {
   public:
    const routing::RouteCatalog& catalog() const noexcept { return *catalog_; }
    void release() noexcept { guard_.release(); }

   private:
    friend class RouteRuntimeCell;
    Reader(async::AsyncRwLock::ReadGuard guard, const routing::RouteCatalog& catalog)
        : guard_(std::move(guard)), catalog_(&catalog) {}
    async::AsyncRwLock::ReadGuard guard_;
    const routing::RouteCatalog* catalog_;
  };

  class Writer {
   public:
    const routing::RouteCatalog& catalog() const noexcept { return *catalog_; }
    routing::RouteCatalog replace(routing::RouteCatalog next) noexcept;
    void release() noexcept { guard_.release(); }

   private:
    friend class RouteRuntimeCell;
    Writer(async::AsyncRwLock::WriteGuard guard, routing::RouteCatalog& catalog)
        : guard_(std::move(guard)), catalog_(&catalog) {}
    async::AsyncRwLock::WriteGuard guard_;
    routing::RouteCatalog* catalog_;
  };

  explicit RouteRuntimeCell(routing::RouteCatalog catalog) : catalog_(std::move(catalog)) {}
  RouteRuntimeCell(const RouteRuntimeCell&) = delete;
  RouteRuntimeCell& operator=(const RouteRuntimeCell&) = delete;

  boost::asio::awaitable<Reader> read();
  boost::asio::awaitable<Writer> write();
  async::AsyncRwLock& lock() noexcept { return lock_; }

 private:
  async::AsyncRwLock lock_;
  routing::RouteCatalog catalog_;
};

inline constexpr std::string_view kRouteAddressPrefix = "@route/";

// The key of a route in the route runtime: its server, or
// "@device/{sourceDevice}/{server}" for a route that starts on a device.
std::string device_route_label(const routing::RouteSpec& route);

// "@route/{label}/{hop}".
std::string route_address(std::string_view label, std::uint64_t hop);

bool is_route_address(std::string_view name) noexcept;

// The text after "@route/" split at its last "/" into label and hop text;
// nothing when there is no "/". `name` must be a route address.
std::optional<std::pair<std::string_view, std::string_view>> split_route_address(std::string_view name) noexcept;

// An unsigned decimal hop number, one leading "+" allowed. Throws
// "cannot parse integer from empty string", "invalid digit found in string"
// or "number too large to fit in target type".
std::uint64_t parse_route_hop_number(std::string_view text);

// A copy of the current route catalog.
boost::asio::awaitable<routing::RouteCatalog> route_runtime_snapshot(const SshRuntime& runtime);

// What a replacement changed; the pool retires connections by it.
struct RouteRuntimeChange {
  bool installed = false;              // false: the catalog was equal, nothing happened
  bool paths_changed = false;          // the routes or the devices differ
  std::set<std::string> affected_servers;  // lower-cased servers of added, removed or changed routes
};

// Works out the change between two route catalogs (installed is set when
// they differ in any member).
RouteRuntimeChange route_runtime_changes(const routing::RouteCatalog& before, const routing::RouteCatalog& after);

// Installs `next` unless it equals the current catalog, then, with the lock
// released, retires the pooled connections whose path may have moved.
boost::asio::awaitable<RouteRuntimeChange> route_runtime_replace(const SshRuntime& runtime,
                                                                 routing::RouteCatalog next);

// The catalog server behind a route address that names an existing hop;
// any other text, unchanged.
boost::asio::awaitable<std::string> route_hop_server_name(const SshRuntime& runtime, std::string name);
// The same against a catalog already read.
std::string route_hop_server_name_in(const routing::RouteCatalog& routes, std::string_view name);

// SHA-256 over the route target objects of the route's server and hops, as
// 64 lower-case hexadecimal digits.
boost::asio::awaitable<std::string> route_targets_digest(const SshRuntime& runtime, routing::RouteSpec route);

// The route inspection view of one server.
boost::asio::awaitable<nlohmann::json> route_path_view(const SshRuntime& runtime, std::string server);

}  // namespace fernquill::ssh
