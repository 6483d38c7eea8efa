// From a catalog name to a command's output on a real sshd: the local
// catalog, target resolution, the pool with known_hosts and key login.


#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "base/error.h"
#include "ssh/channel/channel_open.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/runtime/resolve_target.h"
#include "support/io_runner.h"
#include "support/ssh_exec.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"

namespace fernquill::ssh {
namespace {

using asio::awaitable;

awaitable<std::string> run_on(SshRuntime& runtime, std::string name, std::string command) {
  auto resolving = ssh_resolve_target(runtime, name);
  const config::ServerConfig target = co_await std::move(resolving);
  auto checking_out = pool_checkout(runtime, target);
  auto lease = co_await std::move(checking_out);
  auto running = test::run_pooled(lease->connection(), std::move(command));
  const test::CommandOutput output = co_await std::move(running);
  co_return output.out;
}

// The local runtime of a home directory whose catalog file holds `catalog`,
// with its pools, served by a few threads; drained at the end.
class LocalRuntime {
 public:
  LocalRuntime(const test::TempDir& home, std::string_view catalog, const std::string& user)
      : env_(base::Environment::Vars{{"HOME", home.path().string()}, {"USER", user}}) {
    home.write(".fernquill/servers.toml", catalog);
    runtime_ = build_ssh_runtime(env_);
    NativeConnectConfig connect;
    connect.environment = env_;
    install_runtime_pools(runtime_, connect);
  }
  ~LocalRuntime() { runner_.run(runtime_.pool->drain(SessionEndCause::drained)); }

  std::string run(std::string name, std::string command) { return runner_.run(run_on(runtime_, name, command)); }

 private:
  base::Environment env_;
  SshRuntime runtime_;
  test::IoRunner runner_;
};

TEST(SshRuntimeRigTest, CatalogNameToCommandOutput) {
  test::SshdRig rig;
  test::TempDir home;
  LocalRuntime local(home, rig.catalog_table("Rig"), rig.user());
  EXPECT_EQ(local.run(" RIG ", "echo hello"), "hello\n");
  EXPECT_EQ(local.run("rig", "echo again"), "again\n");
  // The host key was learned into the user's known_hosts on first contact.
  EXPECT_NE(test::read_file(home / ".ssh" / "known_hosts").find("[127.0.0.1]:" + std::to_string(rig.port())),
            std::string::npos);
  try {
    local.run("missing", "true");
    ADD_FAILURE() << "an unknown server was resolved";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "SSH server not found: missing");
  }
}

TEST(SshRuntimeRigTest, JumpHostsCarryTheHopAndCyclesAreRefused) {
  test::SshdRig bastion;
  test::SshdRig inner;
  test::TempDir home;
  // The inner server accepts the bastion rig's client key too.
  inner.add_authorized_key(test::read_file(bastion.client_public_key_path()));
  LocalRuntime local(home,
                     bastion.catalog_table("bastion") + inner.catalog_table("inner", {}, "proxy_jump = \"bastion\"\n") +
                         inner.catalog_table("loop_a", {}, "proxy_jump = \"loop_b\"\n") +
                         inner.catalog_table("loop_b", {}, "proxy_jump = \"loop_a\"\n"),
                     inner.user());
  EXPECT_EQ(local.run("inner", "echo through"), "through\n");
  EXPECT_TRUE(bastion.wait_for_log("direct-tcpip", std::chrono::seconds(20))) << bastion.read_log();
  try {
    local.run("loop_a", "true");
    ADD_FAILURE() << "a jump cycle was followed";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "proxy_jump cycle detected at SSH server loop_a");
  }
}

TEST(SshRuntimeRigTest, ProxyCommandCarriesTheConnection) {
  test::SshdRig rig;
  test::TempDir home;
  LocalRuntime local(home,
                     rig.catalog_table("relayed", {},
                                       "proxy_command = '''bash -c 'exec 3<>/dev/tcp/%h/%p; cat <&3 & exec cat >&3' '''\n"),
                     rig.user());
  EXPECT_EQ(local.run("relayed", "echo relayed"), "relayed\n");
}

}  // namespace
}  // namespace fernquill::ssh
