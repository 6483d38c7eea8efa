// Throughput of one command's output through the pump and the output store
// (1 GiB of zeros by default), side by side with the OpenSSH client writing
// the same output to a file; peak memory of both.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "output_store/output_storage.h"
#include "ssh/command_forms/posix_quote.h"
#include "ssh/exec/stored_execution.h"
#include "ssh/pool/runtime_pools.h"
#include "support/process_runner.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"

namespace {

using namespace fernquill;
using namespace fernquill::ssh;
using Clock = std::chrono::steady_clock;

long max_rss_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string size = argc > 1 ? argv[1] : "1G";
  const std::string command = "head -c " + size + " /dev/zero";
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

  SshRuntime runtime = build_ssh_runtime(env);
  NativeConnectConfig connect;
  connect.environment = env;
  install_runtime_pools(runtime, connect);

  const long rss_before = max_rss_kib(RUSAGE_SELF);
  ExecutionJob job;
  job.tool = "ssh_execute";
  job.label = "bench";
  job.command = command;
  job.max_output_bytes = 65536;
  job.runtime = runtime;
  job.target = target;
  job.storage = std::make_shared<output_store::OutputStorage>(home.path() / "outputs", base::Clock::system(),
                                                              std::uint64_t{1} << 40);
  const auto fq_start = Clock::now();
  ExecutionOutcome outcome = asio::co_spawn(io, exec_with_stored_output(std::move(job)), asio::use_future).get();
  const double fq_seconds = std::chrono::duration<double>(Clock::now() - fq_start).count();
  const long rss_after = max_rss_kib(RUSAGE_SELF);
  const std::uint64_t bytes = outcome.result.out.total;
  const auto stored = outcome.stored.contents().stdout_result;

  test::ProcessOptions client;
  client.env = rig.client_environment();
  client.timeout = std::chrono::minutes(10);
  std::string line;
  for (const std::string& word : rig.ssh_argv(command)) line += posix_single_quote(word) + " ";
  line += "> " + posix_single_quote((home.path() / "ssh.out").string());
  const auto ssh_start = Clock::now();
  const test::ProcessResult ssh = test::run_process({"/bin/sh", "-c", line}, client);
  const double ssh_seconds = std::chrono::duration<double>(Clock::now() - ssh_start).count();
  const long ssh_rss = max_rss_kib(RUSAGE_CHILDREN);

  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("%s of output (%llu bytes), exit code %d, stored %llu bytes%s\n", size.c_str(),
              static_cast<unsigned long long>(bytes), outcome.exit_code,
              static_cast<unsigned long long>(stored.stored_bytes), stored.truncated ? " (cut)" : "");
  std::printf("fernquill pump+store  %8.2f s  %8.1f MiB/s  peak RSS %ld KiB (before the run %ld KiB)\n", fq_seconds,
              mib / fq_seconds, rss_after, rss_before);
  std::printf("ssh > file            %8.2f s  %8.1f MiB/s  peak RSS of children %ld KiB%s\n", ssh_seconds,
              mib / ssh_seconds, ssh_rss, ssh.ok() ? "" : " (ssh failed)");
  std::printf("throughput ratio fernquill/ssh %.2f\n", ssh_seconds / fq_seconds);

  asio::co_spawn(io, runtime.pool->drain(SessionEndCause::drained), asio::use_future).get();
  guard.reset();
  for (auto& thread : threads) thread.join();
  return 0;
}
