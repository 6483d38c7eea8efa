#include "companion/daemon/ssh_services.h"

#include <boost/asio/this_coro.hpp>

#include "base/error.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/pool/maintenance/pool_maintenance.h"
#include "ssh/pool/runtime_pool_status.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/runtime/catalog_watcher.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;

class SshScope final : public AttachmentScope {
 public:
  SshScope(ssh::SshRuntime scope, ToolServerFactory factory) : scope_(std::move(scope)), factory_(std::move(factory)) {}

  std::shared_ptr<mcp::ServerHandler> tool_server() override { return factory_(scope_); }
  // The scope's own registries go with the scope; the shared pool, catalog
  // and background work stay with the daemon's runtime.
  asio::awaitable<void> shutdown() override { co_return; }

 private:
  ssh::SshRuntime scope_;
  ToolServerFactory factory_;
};

class SshServices final : public DaemonServices {
 public:
  SshServices(ssh::SshRuntime runtime, std::filesystem::path profile, ToolServerFactory factory)
      : runtime_(std::move(runtime)), profile_(std::move(profile)), factory_(std::move(factory)) {}

  std::optional<std::filesystem::path> profile_path() const override { return profile_; }

  asio::awaitable<void> start_background() override {
    auto executor = co_await asio::this_coro::executor;
    auto pools = ssh::pool_spawn_maintenance(runtime_, maintenance_, executor);
    co_await std::move(pools);
    auto watchers = ssh::catalog_spawn_watchers(runtime_);
    co_await std::move(watchers);
  }

  std::shared_ptr<AttachmentScope> caller_scope() override {
    return std::make_shared<SshScope>(ssh::ssh_runtime_derive(runtime_), factory_);
  }

  // Busy while any pooled connection is in use.
  asio::awaitable<bool> ssh_busy() override {
    auto listing = ssh::runtime_ssh_pool_status(runtime_);
    const auto connections = co_await std::move(listing);
    for (const auto& connection : connections) {
      if (connection.active_leases > 0) co_return true;
    }
    co_return false;
  }

  // No embedded node runs in this program yet.
  asio::awaitable<bool> recover_embedded_nodes() override { co_return false; }
  bool maintenance_claim_active() override { return false; }
  asio::awaitable<void> stop_maintenance() override { co_return; }
  asio::awaitable<bool> release_nodes(bool) override { co_return true; }
  asio::awaitable<void> resume_nodes() override { co_return; }

  asio::awaitable<void> shutdown() override {
    auto watchers = ssh::catalog_stop_watchers(runtime_, std::chrono::seconds(5));
    co_await std::move(watchers);
    auto maintenance = maintenance_.stop();
    co_await std::move(maintenance);
    for (const auto& pool : {runtime_.pool, runtime_.management_pool, runtime_.maintenance_resident,
                             runtime_.maintenance_temporary}) {
      if (!pool) continue;
      auto drain = pool->drain(ssh::SessionEndCause::drained);
      co_await std::move(drain);
    }
  }

 private:
  ssh::SshRuntime runtime_;
  std::filesystem::path profile_;
  ToolServerFactory factory_;
  ssh::PoolMaintenance maintenance_;
};

}  // namespace

ServicesBuilder ssh_services_builder(ToolServerFactory factory) {
  return [factory = std::move(factory)](const ServicesRequest& request) -> std::shared_ptr<DaemonServices> {
    const auto* local = std::get_if<LocalProfile>(&request.profile);
    if (local == nullptr) {
      throw base::Error("this program cannot serve a companion profile bound to a center; use a local profile",
                        base::ErrorKind::unsupported);
    }
    std::optional<std::filesystem::path> env_file;
    if (local->env_file) env_file = *local->env_file;
    ssh::SshRuntime runtime = ssh::build_ssh_runtime_from_paths(local->local_config, env_file, request.env);
    ssh::NativeConnectConfig connect;
    connect.environment = request.env;
    ssh::install_runtime_pools(runtime, std::move(connect));
    runtime.local_nodes = std::make_shared<ssh::LocalNodeRegistry>(request.devices_dir);
    return std::make_shared<SshServices>(std::move(runtime), request.canonical_profile, factory);
  };
}

}  // namespace fernquill::companion
