// From a catalog name to a command's output on a real sshd: the local
// catalog, target resolution, the pool with known_hosts and key login.

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/error.h"
#include "ssh/channel/channel_open.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/runtime/resolve_target.h"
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

TEST(SshRuntimeRigTest, CatalogNameToCommandOutput) {
  test::SshdRig rig;
  test::TempDir home;
  home.write(".fernquill/servers.toml", "[ssh_servers.Rig]\nhost = \"" + rig.host() + "\"\nport = " +
                                            std::to_string(rig.port()) + "\nuser = \"" + rig.user() +
                                            "\"\nkey_path = \"" + rig.client_key_path().string() + "\"\n");
  base::Environment env(base::Environment::Vars{{"HOME", home.path().string()}, {"USER", rig.user()}});
  SshRuntime runtime = build_ssh_runtime(env);
  NativeConnectConfig connect;
  connect.environment = env;
  install_runtime_pools(runtime, connect);

  asio::io_context io;
  auto work_guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });

  EXPECT_EQ(asio::co_spawn(io, run_on(runtime, " RIG ", "echo hello"), asio::use_future).get(), "hello\n");
  EXPECT_EQ(asio::co_spawn(io, run_on(runtime, "rig", "echo again"), asio::use_future).get(), "again\n");
  // The host key was learned into the user's known_hosts on first contact.
  EXPECT_NE(test::read_file(home / ".ssh" / "known_hosts").find("[127.0.0.1]:" + std::to_string(rig.port())),
            std::string::npos);

  try {
    asio::co_spawn(io, run_on(runtime, "missing", "true"), asio::use_future).get();
    ADD_FAILURE() << "an unknown server was resolved";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "SSH server not found: missing");
  }

  asio::co_spawn(io, runtime.pool->drain(SessionEndCause::drained), asio::use_future).get();
  work_guard.reset();
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(rig.wait_for_log("FernQuill connection closed"));
}

std::string server_table(std::string_view name, const test::SshdRig& rig, std::string_view extra = "") {
  return "[ssh_servers." + std::string(name) + "]\nhost = \"" + rig.host() + "\"\nport = " +
         std::to_string(rig.port()) + "\nuser = \"" + rig.user() + "\"\nkey_path = \"" +
         rig.client_key_path().string() + "\"\n" + std::string(extra);
}

TEST(SshRuntimeRigTest, JumpHostsCarryTheHopAndCyclesAreRefused) {
  test::SshdRig bastion;
  test::SshdRig inner;
  test::TempDir home;
  // The inner server accepts the bastion rig's client key too.
  inner.add_authorized_key(test::read_file(bastion.client_public_key_path()));
  home.write(".fernquill/servers.toml",
             server_table("bastion", bastion) + server_table("inner", inner, "proxy_jump = \"bastion\"\n") +
                 server_table("loop_a", inner, "proxy_jump = \"loop_b\"\n") +
                 server_table("loop_b", inner, "proxy_jump = \"loop_a\"\n"));
  base::Environment env(base::Environment::Vars{{"HOME", home.path().string()}, {"USER", inner.user()}});
  SshRuntime runtime = build_ssh_runtime(env);
  NativeConnectConfig connect;
  connect.environment = env;
  install_runtime_pools(runtime, connect);

  asio::io_context io;
  auto work_guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&io] { io.run(); });

  EXPECT_EQ(asio::co_spawn(io, run_on(runtime, "inner", "echo through"), asio::use_future).get(), "through\n");
  EXPECT_TRUE(bastion.wait_for_log("direct-tcpip")) << bastion.read_log();

  try {
    asio::co_spawn(io, run_on(runtime, "loop_a", "true"), asio::use_future).get();
    ADD_FAILURE() << "a jump cycle was followed";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "proxy_jump cycle detected at SSH server loop_a");
  }

  asio::co_spawn(io, runtime.pool->drain(SessionEndCause::drained), asio::use_future).get();
  work_guard.reset();
  for (auto& thread : threads) thread.join();
}

TEST(SshRuntimeRigTest, ProxyCommandCarriesTheConnection) {
  test::SshdRig rig;
  test::TempDir home;
  home.write(".fernquill/servers.toml",
             server_table("relayed", rig,
                          "proxy_command = '''bash -c 'exec 3<>/dev/tcp/%h/%p; cat <&3 & exec cat >&3' '''\n"));
  base::Environment env(base::Environment::Vars{{"HOME", home.path().string()}, {"USER", rig.user()}});
  SshRuntime runtime = build_ssh_runtime(env);
  NativeConnectConfig connect;
  connect.environment = env;
  install_runtime_pools(runtime, connect);

  asio::io_context io;
  auto work_guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });
  EXPECT_EQ(asio::co_spawn(io, run_on(runtime, "relayed", "echo relayed"), asio::use_future).get(), "relayed\n");
  asio::co_spawn(io, runtime.pool->drain(SessionEndCause::drained), asio::use_future).get();
  work_guard.reset();
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace fernquill::ssh
