#include "ssh/pool/runtime_pools.h"

#include "base/error.h"
#include "ssh/connection/open_authenticated.h"
#include "ssh/host_key/host_key_algorithms.h"
#include "ssh/host_key/host_key_policy.h"
#include "ssh/runtime/caller_access.h"
#include "ssh/runtime/resolve_target.h"
#include "ssh/channel/channel_bridge.h"
#include "ssh/host_key/host_text.h"
#include "ssh/connection/proxy_command.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernquill::ssh {
namespace {

struct ConnectorState {
  NativeConnectConfig config;
  bool authoritative_catalog = false;
  // The runtime's catalog and routes for resolving jump hosts. Its pool
  // members are empty: the pools own this state, so holding them here
  // would keep them alive forever.
  SshRuntime resolution;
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

std::optional<std::array<std::uint8_t, 16>> uid_bytes(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < text->size() && at < bytes.size();) {
    if ((*text)[i] == '-') {
      ++i;
      continue;
    }
    bytes[at++] = static_cast<std::uint8_t>(std::stoi(text->substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

// The key under which a jump host's connection is pooled for one
// destination: two destinations never share a jump connection.
PoolKey jump_pool_key(const config::ServerConfig& jump, const config::ServerConfig& destination) {
  PoolKey key = pool_key_for_target(std::nullopt, jump);
  key.destination = JumpDestination{pool_key_name(destination.name), uid_bytes(destination.center.server_uid),
                                    destination.host, destination.port};
  return key;
}

// The hop through a jump host: its pooled connection, a direct-tcpip channel
// to the destination, and the handshake over that channel.
asio::awaitable<OpenedTransport> jump_hop(std::shared_ptr<const ConnectorState> state, const ConnectRequest& request,
                                          const TransportContext& transport, ConnectPhase& phase) {
  const config::ServerConfig& target = request.target;
  phase = ConnectPhase::bastion_connection;
  auto resolving = ssh_resolve_target(state->resolution, *target.proxy_jump);
  const config::ServerConfig jump = co_await std::move(resolving);
  const PoolKey key = jump_pool_key(jump, target);
  auto checking_out = request.pool.checkout_inner(key, jump, request.visited);
  std::shared_ptr<PoolLease> lease = co_await std::move(checking_out);

  phase = ConnectPhase::bastion_forward;
  const auto valid = ssh_host_text_valid(target.host);
  const std::string host = valid ? std::string(*valid) : target.host;
  auto jump_session = co_await lease->connection().session_handle();
  auto opening = asio::co_spawn(jump_session->strand(),
                                NativeChannel::open_direct_tcpip(jump_session, host, target.port, "127.0.0.1", 0),
                                asio::use_awaitable);
  std::unique_ptr<NativeChannel> channel = co_await std::move(opening);
  base::UniqueFd stream = bridge_channel(jump_session, std::move(channel), nullptr);

  const TransportTarget hop{target.name, target.host, target.port};
  auto shaking = handshake_over(stream.release(), hop, transport, phase);
  auto session = co_await std::move(shaking);
  co_return OpenedTransport{std::move(session), std::move(lease)};
}

// The hop over a proxy command's standard input and output; the command
// lives as long as the session.
asio::awaitable<OpenedTransport> proxy_command_hop(const config::ServerConfig& target, const TransportContext& transport,
                                                   ConnectPhase& phase) {
  phase = ConnectPhase::proxy_command;
  ProxyCommandStream started = proxy_command_transport(*target.proxy_command, target.host, target.port, target.user);
  const TransportTarget hop{target.name, target.host, target.port};
  auto shaking = handshake_over(started.stream.release(), hop, transport, phase);
  auto session = co_await std::move(shaking);
  co_return OpenedTransport{std::move(session), std::move(started.process)};
}

asio::awaitable<ConnectedSession> open_for(std::shared_ptr<const ConnectorState> state, const ConnectRequest& request) {
  const TransportContext transport = transport_for(*state, request.target);
  TransportOpener open_transport;
  if (request.target.proxy_jump) {
    open_transport = [state, &request, &transport](ConnectPhase& phase) {
      return jump_hop(state, request, transport, phase);
    };
  } else if (request.target.proxy_command) {
    open_transport = [&request, &transport](ConnectPhase& phase) {
      return proxy_command_hop(request.target, transport, phase);
    };
  } else {
    open_transport = direct_transport(request.target, transport);
  }
  AuthenticationContext authentication;
  authentication.environment = state->config.environment;
  authentication.authoritative_credentials = state->authoritative_catalog || request.target.authoritative_credentials;
  auto opening = ssh_open_authenticated(request.target, open_transport, transport, authentication);
  OpenedTransport opened = co_await std::move(opening);
  ConnectedSession connected{std::move(opened.session), std::move(opened.carrier), {}};
  // A jump hop's carrier is its lease on the jump host's connection.
  if (request.target.proxy_jump && connected.carrier) {
    connected.via = std::static_pointer_cast<PoolLease>(connected.carrier)->shared_connection();
  }
  co_return connected;
}

}  // namespace

void install_runtime_pools(SshRuntime& runtime, NativeConnectConfig config) {
  auto state = std::make_shared<ConnectorState>();
  state->config = std::move(config);
  state->resolution = runtime;
  state->resolution.pool = nullptr;
  state->resolution.management_pool = nullptr;
  state->resolution.maintenance_resident = nullptr;
  state->resolution.maintenance_temporary = nullptr;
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
