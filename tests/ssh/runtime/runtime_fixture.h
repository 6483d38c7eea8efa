#pragma once

// Helpers for the runtime tests: driving coroutines and building small
// catalogs and route catalogs.

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/environment.h"
#include "config/server_config.h"
#include "routing/route_catalog.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/session/native_session.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh::test {

template <typename T>
T run(boost::asio::awaitable<T> body) {
  boost::asio::io_context io;
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(boost::asio::awaitable<void> body) {
  boost::asio::io_context io;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

// The message of the error `body` throws, or "" when it succeeds.
template <typename T>
std::string error_of(boost::asio::awaitable<T> body) {
  try {
    run(std::move(body));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline config::ServerConfig server(std::string name, std::string host, std::uint16_t port = 22) {
  config::ServerConfig record;
  record.name = std::move(name);
  record.host = std::move(host);
  record.port = port;
  record.source = "toml";
  return record;
}

inline config::ServerCatalog catalog_of(std::vector<config::ServerConfig> records) {
  config::ServerCatalog catalog;
  for (auto& record : records) {
    std::string key = record.name;
    catalog.emplace(std::move(key), std::move(record));
  }
  return catalog;
}

inline routing::RouteSpec route(std::string server_name, std::vector<std::string> via,
                                std::optional<std::string> source_device = std::nullopt) {
  routing::RouteSpec spec;
  spec.server = std::move(server_name);
  spec.via = std::move(via);
  spec.sourceDevice = std::move(source_device);
  return spec;
}

inline routing::RouteCatalog routes_of(std::vector<routing::RouteSpec> specs) {
  routing::RouteCatalog catalog;
  for (auto& spec : specs) {
    std::string label = device_route_label(spec);
    catalog.routes.emplace(std::move(label), std::move(spec));
  }
  return catalog;
}

// A runtime over the given catalogs with a private, empty environment.
inline SshRuntime make_runtime(config::ServerCatalog catalog, routing::RouteCatalog routes = {},
                               routing::ExecutionRoutes execution = {}) {
  base::Environment env(base::Environment::Vars{{"HOME", "/nonexistent-home"}});
  return ssh_runtime_new(std::move(catalog), std::move(execution), std::move(routes), env);
}

// A pool whose connector needs no network. A name "x via y" is reached
// through a connection to "y" checked out of the same pool, as a jump host.
inline std::shared_ptr<ConnectionPool> offline_pool() {
  Connector connector = [](const ConnectRequest& request) -> boost::asio::awaitable<ConnectedSession> {
    auto executor = co_await boost::asio::this_coro::executor;
    ConnectedSession connected{NativeSession::create(executor), nullptr, {}};
    const auto split = request.target.name.find(" via ");
    if (split != std::string::npos) {
      config::ServerConfig jump;
      jump.name = request.target.name.substr(split + 5);
      const PoolKey key = pool_key_for_target(std::nullopt, jump);
      auto checking_out = request.pool.checkout_inner(key, jump, request.visited);
      std::shared_ptr<PoolLease> lease = co_await std::move(checking_out);
      connected.via = lease->shared_connection();
      connected.carrier = std::move(lease);
    }
    co_return connected;
  };
  return ConnectionPool::create(16, false, std::move(connector), nullptr);
}

}  // namespace fernquill::ssh::test
