// Latency of connecting and running `true` against a private sshd, side by
// side with the OpenSSH client: cold (connect, authenticate, exec) and on an
// already open connection (FernQuill's pool, OpenSSH's ControlMaster).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ssh/channel/channel_open.h"
#include "ssh/pool/runtime_pools.h"
#include "support/process_runner.h"
#include "support/ssh_exec.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"

namespace {

using namespace fernquill;
using namespace fernquill::ssh;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> checkout_and_exec(const SshRuntime& runtime, const config::ServerConfig& target) {
  auto checking_out = pool_checkout(runtime, target);
  auto lease = co_await std::move(checking_out);
  auto running = test::run_pooled(lease->connection(), "true");
  co_await std::move(running);
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double measure(int rounds, F&& body) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    body();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median_ms(std::move(samples));
}

}  // namespace

int main() {
  constexpr int kRounds = 15;
  test::SshdRig rig;
  test::TempDir home;
  home.write(".ssh/known_hosts", test::read_file(rig.known_hosts_path()));

  config::ServerConfig target;
  target.name = "bench";
  target.host = rig.host();
  target.port = static_cast<std::uint16_t>(rig.port());
  target.user = rig.user();
  target.key_path = rig.client_key_path().string();
  base::Environment env(base::Environment::Vars{{"HOME", home.path().string()}, {"USER", rig.user()}});

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

  auto fresh_runtime = [&] {
    SshRuntime runtime = build_ssh_runtime(env);
    NativeConnectConfig connect;
    connect.environment = env;
    install_runtime_pools(runtime, connect);
    return runtime;
  };

  const double fq_cold = measure(kRounds, [&] {
    SshRuntime runtime = fresh_runtime();
    asio::co_spawn(io, checkout_and_exec(runtime, target), asio::use_future).get();
    asio::co_spawn(io, runtime.pool->drain(SessionEndCause::drained), asio::use_future).get();
  });
  SshRuntime pooled = fresh_runtime();
  asio::co_spawn(io, checkout_and_exec(pooled, target), asio::use_future).get();
  const double fq_pooled = measure(kRounds, [&] { asio::co_spawn(io, checkout_and_exec(pooled, target), asio::use_future).get(); });

  test::ProcessOptions client;
  client.env = rig.client_environment();
  const double ssh_cold = measure(kRounds, [&] { test::run_process(rig.ssh_argv("true"), client); });
  auto master = rig.ssh_argv("true");
  const std::string control = (rig.dir() / "control.sock").string();
  master.insert(master.begin() + 1, {"-o", "ControlMaster=yes", "-o", "ControlPath=" + control, "-o", "ControlPersist=60"});
  test::run_process(master, client);
  auto reuse = rig.ssh_argv("true");
  reuse.insert(reuse.begin() + 1, {"-o", "ControlPath=" + control});
  const double ssh_mux = measure(kRounds, [&] { test::run_process(reuse, client); });
  auto stop = rig.ssh_argv("true");
  stop.insert(stop.begin() + 1, {"-o", "ControlPath=" + control, "-O", "exit"});
  test::run_process(stop, client);

  std::printf("median of %d rounds, ms\n", kRounds);
  std::printf("cold connect+auth+exec true   fernquill %8.2f   ssh %8.2f   ratio %.2f\n", fq_cold, ssh_cold,
              fq_cold / ssh_cold);
  std::printf("exec true on an open link     fernquill %8.2f   ssh -S %5.2f   ratio %.2f\n", fq_pooled, ssh_mux,
              fq_pooled / ssh_mux);

  asio::co_spawn(io, pooled.pool->drain(SessionEndCause::drained), asio::use_future).get();
  guard.reset();
  for (auto& thread : threads) thread.join();
  return 0;
}
