#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/environment.h"
#include "ssh/host_key/host_key_lock.h"
#include "ssh/host_key/host_key_store.h"

namespace fernquill::ssh {

// Host keys recorded in a known_hosts file. `file_lock`, when given, is
// shared with other writers of the same file and taken after the
// process-wide host-key lock.
struct KnownHostsSource {
  std::filesystem::path path;
  std::shared_ptr<HostKeyLock> file_lock;
};

// Host keys held by the center, under the target's store name (lower-cased
// by whoever builds the source; see host_key_store_name).
struct StoreSource {
  std::shared_ptr<HostKeyStore> store;
  std::string name;
};

using HostKeySource = std::variant<KnownHostsSource, StoreSource>;

// The host-key members of one connection, filled by its opener and
// read-only afterwards.
struct HostKeyPolicy {
  HostKeySource source;
  std::string host;     // as the connection dials it; used in known_hosts lines and messages
  std::uint16_t port = 22;
  std::optional<std::string> pinned_key;  // an OpenSSH public-key line; alone decides when set
};

// ".ssh/known_hosts" under the user's home directory.
std::filesystem::path default_known_hosts_path(const base::Environment& env);

}  // namespace fernquill::ssh
