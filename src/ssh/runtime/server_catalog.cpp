#include "ssh/runtime/server_catalog.h"

#include <tuple>

#include "base/text.h"

namespace fernquill::ssh {

std::string catalog_name_key(std::string_view name) { return base::ascii_lower(base::trim_whitespace(name)); }

const ServerConfig* catalog_lookup(const ServerCatalog& catalog, std::string_view key) {
  auto it = catalog.find(key);
  return it == catalog.end() ? nullptr : &it->second;
}

ServerCatalog ServerCatalogCell::Writer::replace(ServerCatalog next) noexcept {
  ServerCatalog previous = std::move(*servers_);
  *servers_ = std::move(next);
  return previous;
}

boost::asio::awaitable<ServerCatalogCell::Reader> ServerCatalogCell::read() {
  auto guard = co_await lock_.read();
  co_return Reader(std::move(guard), servers_);
}

boost::asio::awaitable<ServerCatalogCell::Writer> ServerCatalogCell::write() {
  auto guard = co_await lock_.write();
  co_return Writer(std::move(guard), servers_);
}

nlohmann::ordered_json catalog_summary_json(const CatalogReloadSummary& summary) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["added"] = summary.added;
  out["updated"] = summary.updated;
  out["removed"] = summary.removed;
  out["total"] = summary.total;
  return out;
}

namespace {

bool same_private_key(const ServerConfig& a, const ServerConfig& b) {
  if (!a.private_key || !b.private_key) return !a.private_key && !b.private_key;
  return a.private_key == b.private_key || *a.private_key == *b.private_key;
}

// The center-managed block without the certificate lifetime limit, which a
// lowered value handles by evicting certificates rather than connections.
bool same_center_block_for_connections(const config::CenterManagedSettings& a,
                                       const config::CenterManagedSettings& b) {
  auto left = a;
  auto right = b;
  left.target_cert_validity_seconds = 0;
  right.target_cert_validity_seconds = 0;
  return left == right;
}

}  // namespace

bool server_config_connection_differs(const ServerConfig& a, const ServerConfig& b) {
  return !same_center_block_for_connections(a.center, b.center) || a.host != b.host || a.user != b.user ||
         a.password != b.password || a.key_path != b.key_path || a.passphrase != b.passphrase ||
         !same_private_key(a, b) || a.port != b.port || a.proxy_jump != b.proxy_jump ||
         a.proxy_command != b.proxy_command;
}

bool server_config_differs(const ServerConfig& a, const ServerConfig& b) {
  if (server_config_connection_differs(a, b)) return true;
  return std::tie(a.name, a.center, a.default_dir, a.sudo_password, a.description, a.platform, a.mode,
                  a.allow_patterns, a.deny_patterns, a.policy, a.audit_log, a.source, a.access_stamp,
                  a.credential_stamp, a.lease_expired, a.authoritative_credentials, a.pinned_host_key) !=
         std::tie(b.name, b.center, b.default_dir, b.sudo_password, b.description, b.platform, b.mode,
                  b.allow_patterns, b.deny_patterns, b.policy, b.audit_log, b.source, b.access_stamp,
                  b.credential_stamp, b.lease_expired, b.authoritative_credentials, b.pinned_host_key);
}

CatalogChanges catalog_changes(const ServerCatalog& before, const ServerCatalog& after) {
  CatalogChanges changes;
  for (const auto& [name, record] : after) {
    auto old = before.find(name);
    if (old == before.end()) {
      changes.added.push_back(name);
      continue;
    }
    if (server_config_differs(old->second, record)) changes.updated.push_back(name);
    if (server_config_connection_differs(old->second, record)) changes.connection_changed.push_back(name);
    const auto& old_center = old->second.center;
    const auto& new_center = record.center;
    if (old_center.server_uid && new_center.server_uid && *old_center.server_uid == *new_center.server_uid &&
        old_center.target_cert_validity_seconds > new_center.target_cert_validity_seconds) {
      changes.validity_lowered[*new_center.server_uid] = new_center.target_cert_validity_seconds;
    }
  }
  for (const auto& [name, record] : before) {
    if (after.find(name) == after.end()) changes.removed.push_back(name);
  }
  return changes;
}

}  // namespace fernquill::ssh
