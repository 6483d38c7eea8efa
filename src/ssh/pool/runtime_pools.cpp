#include "ssh/pool/runtime_pools.h"

#include "base/error.h"
#include "ssh/connection/open_authenticated.h"
#include "ssh/host_key/host_key_algorithms.h"
#include "ssh/host_key/host_key_policy.h"
#include "ssh/runtime/caller_access.h"

namespace fernquill::ssh {
namespace {

struct ConnectorState {
  NativeConnectConfig config;
  bool authoritative_catalog = false;
};

TransportContext transport_for(const ConnectorState& state, const config::ServerConfig& target) {
  HostKeyPolicy policy{KnownHostsSource{default_known_hosts_path(state.config.environment),
                                        state.config.known_hosts_lock},
                       target.host, target.port, target.pinned_host_key};
  TransportContext context;
  context.settings.host_key_algorithms = host_key_algorithm_preference(policy);
  context.check_host_key = host_key_check_for(std::move(policy));
  context.limits = state.config.limits;
  context.resolve = [resolver = state.config.resolver, limit = state.config.limits.dns](
                        const std::string& host, std::uint16_t port) { return resolver->resolve(host, port, limit); };
  return context;
}

asio::awaitable<ConnectedSession> open_for(std::shared_ptr<const ConnectorState> state, const ConnectRequest& request) {
  if (request.target.proxy_jump || request.target.proxy_command) {
    // Jump hosts and proxy commands are not carried yet: refuse instead of
    // connecting directly to a host that the configuration says to reach
    // another way.
    throw base::Error("SSH server " + request.target.name +
                      " is reached through a jump host or proxy command, which this build cannot open yet");
  }
  const TransportContext transport = transport_for(*state, request.target);
  AuthenticationContext authentication;
  authentication.environment = state->config.environment;
  authentication.authoritative_credentials = state->authoritative_catalog || request.target.authoritative_credentials;
  auto opening = ssh_open_authenticated(request.target, transport, authentication);
  auto session = co_await std::move(opening);
  co_return ConnectedSession{std::move(session), nullptr};
}

}  // namespace

void install_runtime_pools(SshRuntime& runtime, NativeConnectConfig config) {
  auto state = std::make_shared<ConnectorState>();
  state->config = std::move(config);
  state->authoritative_catalog = runtime.catalog_store != nullptr && runtime.catalog_store->memory_only();
  Connector connector = [state](const ConnectRequest& request) { return open_for(state, request); };
  AccessCheck access = [handles = access_check_handles(runtime)](const config::ServerConfig& target) {
    return caller_access_check(handles, target.name);
  };
  runtime.pool = ConnectionPool::create(16, false, connector, access);
  runtime.management_pool = ConnectionPool::create(16, false, connector, access);
  runtime.maintenance_resident = ConnectionPool::create(8, true, connector, access);
  runtime.maintenance_temporary = ConnectionPool::create(4, true, connector, access);
}

asio::awaitable<std::shared_ptr<PoolLease>> pool_checkout(const SshRuntime& runtime,
                                                         const config::ServerConfig& target) {
  if (!runtime.pool) throw base::Error("the SSH runtime has no connection pool");
  const PoolKey key = pool_key_for_target(std::nullopt, target);
  auto checking_out = runtime.pool->checkout(key, target);
  co_return co_await std::move(checking_out);
}

}  // namespace fernquill::ssh
