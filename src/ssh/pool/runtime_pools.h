#pragma once

// The pools of an SSH runtime, wired to the product's way of opening a
// connection: host keys judged against known_hosts (local mode), the client
// settings, name resolution off the I/O threads, authentication with the
// record's credentials, and the caller's access re-checked before each
// connect.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/resolver.h"
#include "base/environment.h"
#include "ssh/connection/connect_limits.h"
#include "ssh/host_key/host_key_lock.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

struct NativeConnectConfig {
  base::Environment environment;  // HOME, USER, SSH_AUTH_SOCK
  ConnectLimits limits;
  std::shared_ptr<async::Resolver> resolver = std::make_shared<async::Resolver>();
  std::shared_ptr<HostKeyLock> known_hosts_lock = std::make_shared<HostKeyLock>();
};

// Creates the runtime's ordinary and management pools (16 each) and the two
// reserved maintenance pools (8 and 4).
void install_runtime_pools(SshRuntime& runtime, NativeConnectConfig config);

// A lease on the target's pooled connection, connected and authenticated.
asio::awaitable<std::shared_ptr<PoolLease>> pool_checkout(const SshRuntime& runtime,
                                                         const config::ServerConfig& target);

}  // namespace fernquill::ssh
