#pragma once

// Whoever is authoritative for a runtime's catalog (the center, the device's
// center client, or the wrapper a device uses while it waits for the remote
// unlock of its secrets), as the SSH layer reaches it. Implementations
// override what they answer themselves; the answers below are the shared
// defaults and complete at once without waiting, locking or network I/O.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace fernquill::ssh {

// A caller's scope: present or not, and its 16-byte identifier.
struct CallerScope {
  bool present = false;
  std::array<std::uint8_t, 16> id{};

  friend bool operator==(const CallerScope&, const CallerScope&) = default;
};

// A host key reported to the authority: the server and its OpenSSH line.
struct ReportedHostKey {
  std::string server;
  std::string public_key;
};

class RuntimeAuthority {
 public:
  virtual ~RuntimeAuthority() = default;

  // Default: none.
  virtual boost::asio::awaitable<std::optional<nlohmann::json>> scope_context(CallerScope scope,
                                                                              std::uint32_t requirement);
  // Default: fails with "private legacy delivery is unsupported".
  virtual boost::asio::awaitable<void> legacy_private_delivery(nlohmann::json context,
                                                               std::vector<nlohmann::json> items);
  // Default: 6.
  virtual boost::asio::awaitable<std::uint8_t> scope_level(CallerScope scope, nlohmann::json request);
  // Default: success; the list is dropped unread.
  virtual boost::asio::awaitable<void> host_keys_submit(CallerScope scope, std::vector<ReportedHostKey> keys);
  // Default: true.
  virtual bool request_accepted(const nlohmann::json& request);
  // Default: true.
  virtual bool ready();
  // Default: none, the catalog starts no periodic task for this authority.
  virtual std::optional<std::chrono::milliseconds> catalog_task_interval();
  // Default: none, the user's ".ssh/known_hosts".
  virtual std::optional<std::filesystem::path> known_hosts_path();
};

}  // namespace fernquill::ssh
