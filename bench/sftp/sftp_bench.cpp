// Throughput of moving one large file each way over SFTP against a private
// sshd on loopback, side by side with OpenSSH's sftp and scp, and the peak
// memory of this process (which only ever runs our client). "up" is a plain
// streamed write like OpenSSH's put; "replace" is our durable replacement
// (temporary sibling, file sync, rename), whose sync is the server's disk.
//
//   build/<preset>/bench/sftp_bench [MiB] [rounds | ours]
//
// MiB defaults to 1024. With a round count the tools take turns that many
// times and each reports its best round; "ours" runs only our client once
// (for profiling) and also reports its CPU use.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "sftp/sftp_file.h"
#include "sftp/sftp_read_pipeline.h"
#include "sftp/sftp_session_open.h"
#include "sftp/sftp_upload.h"
#include "ssh/connection/open_authenticated.h"
#include "ssh/pool/connection_pool.h"
#include "support/io_runner.h"
#include "support/process_runner.h"
#include "support/sshd_rig.h"

namespace {

using namespace fernquill;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class FdSink : public sftp::SftpReadSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  asio::awaitable<void> write(sftp::ByteView bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) throw base::Error::from_errno(errno);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    co_return;
  }

 private:
  int fd_;
};

asio::awaitable<std::uint64_t> download(std::shared_ptr<ssh::PooledConnection> connection, std::string remote, int fd) {
  auto opening = sftp::sftp_session_open(connection);
  sftp::SftpSessionLease lease = co_await std::move(opening);
  auto file_opening = sftp::sftp_open(lease.shared_session(), remote, sftp::open_flag::read, std::nullopt);
  sftp::SftpFile file = co_await std::move(file_opening);
  FdSink sink(fd);
  auto reading = sftp::sftp_read_pipeline(file, 0, ~0ULL, sink);
  const std::uint64_t n = co_await std::move(reading);
  auto closing = sftp::sftp_file_close(std::move(file));
  co_await std::move(closing);
  co_return n;
}

// Open, stream, close: what OpenSSH's "put" does.
asio::awaitable<std::uint64_t> upload(std::shared_ptr<ssh::PooledConnection> connection, std::string remote, int fd) {
  auto opening = sftp::sftp_session_open(connection);
  sftp::SftpSessionLease lease = co_await std::move(opening);
  auto file_opening =
      sftp::sftp_open(lease.shared_session(), remote,
                      sftp::open_flag::write | sftp::open_flag::create | sftp::open_flag::truncate, std::nullopt);
  sftp::SftpFile file = co_await std::move(file_opening);
  sftp::TransferWatch watch;
  auto uploading = sftp::sftp_upload_stream(lease, file, fd, watch);
  const std::uint64_t n = co_await std::move(uploading);
  auto closing = sftp::sftp_file_close(std::move(file));
  co_await std::move(closing);
  co_return n;
}

// The durable replacement: a temporary sibling, file sync, rename.
asio::awaitable<std::uint64_t> replace(std::shared_ptr<ssh::PooledConnection> connection, std::string remote, int fd) {
  auto opening = sftp::sftp_session_open(connection);
  sftp::SftpSessionLease lease = co_await std::move(opening);
  sftp::TransferWatch watch;
  auto uploading = sftp::sftp_replace_from_stream(lease, remote, fd, watch);
  co_return co_await std::move(uploading);
}

std::vector<std::string> openssh_options(const test::SshdRig& rig) {
  return {"-F", "/dev/null",
          "-o", "UserKnownHostsFile=" + rig.known_hosts_path().string(),
          "-o", "GlobalKnownHostsFile=/dev/null",
          "-o", "StrictHostKeyChecking=yes",
          "-o", "IdentitiesOnly=yes",
          "-o", "IdentityAgent=none",
          "-o", "BatchMode=yes",
          "-i", rig.client_key_path().string()};
}

double cpu_seconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double timed(const std::function<void()>& body, double* cpu = nullptr) {
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  body();
  if (cpu != nullptr) *cpu = cpu_seconds() - cpu_start;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(const test::ProcessResult& result, const char* what) {
  if (result.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.err.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const std::uint64_t size = mib << 20;
  const bool ours_only = argc > 2 && std::string(argv[2]) == "ours";
  const int rounds = argc > 2 && !ours_only ? std::max(1, std::stoi(argv[2])) : 1;
  test::SshdRig rig;
  const fs::path dir = rig.dir() / "bench";
  fs::create_directories(dir);
  {
    std::mt19937_64 engine(7);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(dir / "source.bin", std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
      for (auto& word : block) word = engine();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }

  test::IoRunner runner(4);
  ssh::TransportContext transport;
  transport.check_host_key = [](ssh::NativeSession&) -> asio::awaitable<void> { co_return; };
  ssh::AuthenticationContext auth;
  auth.environment.set("HOME", rig.client_home().string());
  config::ServerConfig target;
  target.name = "rig";
  target.host = rig.host();
  target.port = static_cast<std::uint16_t>(rig.port());
  target.user = rig.user();
  target.key_path = rig.client_key_path().string();
  auto pool = ssh::ConnectionPool::create(
      4, false,
      [&](const ssh::ConnectRequest& request) -> asio::awaitable<ssh::ConnectedSession> {
        const ssh::TransportOpener direct = ssh::direct_transport(request.target, transport);
        auto opening = ssh::ssh_open_authenticated(request.target, direct, transport, auth);
        auto opened = co_await std::move(opening);
        co_return ssh::ConnectedSession{opened.session, nullptr};
      },
      nullptr);
  const ssh::PoolKey key{std::nullopt, "rig", {}, {}, 0, std::nullopt};
  auto lease = asio::co_spawn(runner.io(), pool->checkout(key, target), asio::use_future).get();

  const double mb = static_cast<double>(size) / 1048576.0;
  auto ours_up = [&](double* cpu) {
    return timed(
        [&] {
          const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY);
          runner.run(upload(lease->shared_connection(), (dir / "ours_up.bin").string(), fd));
          ::close(fd);
        },
        cpu);
  };
  auto ours_replace = [&] {
    return timed([&] {
      const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY);
      runner.run(replace(lease->shared_connection(), (dir / "ours_replace.bin").string(), fd));
      ::close(fd);
    });
  };
  auto ours_down = [&](double* cpu) {
    return timed(
        [&] {
          const int fd = ::open((dir / "ours_down.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          runner.run(download(lease->shared_connection(), (dir / "source.bin").string(), fd));
          ::close(fd);
        },
        cpu);
  };
  auto check_ours = [&] {
    if (fs::file_size(dir / "ours_up.bin") != size || fs::file_size(dir / "ours_down.bin") != size ||
        fs::file_size(dir / "ours_replace.bin") != size) {
      std::fprintf(stderr, "our transfers are incomplete\n");
      std::exit(1);
    }
  };

  if (ours_only) {
    double up_cpu = 0;
    double down_cpu = 0;
    const double up = ours_up(&up_cpu);
    const double down = ours_down(&down_cpu);
    const double replaced = ours_replace();
    check_ours();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("file: %llu MiB over loopback\n", static_cast<unsigned long long>(mib));
    std::printf("fernquill sftp: up %.1f MiB/s, down %.1f MiB/s, replace %.1f MiB/s\n", mb / up, mb / down,
                mb / replaced);
    std::printf("our CPU per wall second: up %.2f, down %.2f\n", up_cpu / up, down_cpu / down);
    std::printf("peak memory of this process (maxrss): %ld KiB\n", usage.ru_maxrss);
    lease.reset();
    runner.run(pool->drain(ssh::SessionEndCause::drained));
    return 0;
  }

  test::ProcessOptions process;
  process.env = rig.client_environment();
  process.timeout = std::chrono::minutes(10);
  const std::string remote = rig.user() + "@" + rig.host();
  auto sftp_batch = [&](const std::string& command) {
    process.stdin_data = command + "\n";
    std::vector<std::string> args{"/usr/bin/sftp"};
    for (auto& option : openssh_options(rig)) args.push_back(option);
    args.push_back("-P");
    args.push_back(std::to_string(rig.port()));
    args.push_back("-b");
    args.push_back("-");
    args.push_back(remote);
    check(test::run_process(args, process), "sftp");
    process.stdin_data.clear();
  };
  auto scp = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> args{"/usr/bin/scp"};
    for (auto& option : openssh_options(rig)) args.push_back(option);
    args.push_back("-P");
    args.push_back(std::to_string(rig.port()));
    args.push_back(from);
    args.push_back(to);
    check(test::run_process(args, process), "scp");
  };

  // The tools take turns, and each keeps its best round, so that the load
  // of a shared machine weighs on all of them alike.
  double best[7];
  std::fill(std::begin(best), std::end(best), 1e300);
  for (int round = 0; round < rounds; ++round) {
    const double times[7] = {
        ours_up(nullptr),
        ours_down(nullptr),
        timed([&] { sftp_batch("put " + (dir / "source.bin").string() + " " + (dir / "sftp_up.bin").string()); }),
        timed([&] { sftp_batch("get " + (dir / "source.bin").string() + " " + (dir / "sftp_down.bin").string()); }),
        timed([&] { scp((dir / "source.bin").string(), remote + ":" + (dir / "scp_up.bin").string()); }),
        timed([&] { scp(remote + ":" + (dir / "source.bin").string(), (dir / "scp_down.bin").string()); }),
        ours_replace(),
    };
    for (int i = 0; i < 7; ++i) best[i] = std::min(best[i], times[i]);
  }
  check_ours();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("file: %llu MiB over loopback, best of %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  std::printf("%-22s %10s %10s\n", "", "up MiB/s", "down MiB/s");
  std::printf("%-22s %10.1f %10.1f\n", "fernquill sftp", mb / best[0], mb / best[1]);
  std::printf("%-22s %10.1f %10s\n", "fernquill replace", mb / best[6], "-");
  std::printf("%-22s %10.1f %10.1f\n", "openssh sftp", mb / best[2], mb / best[3]);
  std::printf("%-22s %10.1f %10.1f\n", "openssh scp", mb / best[4], mb / best[5]);
  std::printf("ratio to openssh sftp: up %.2f, down %.2f\n", best[2] / best[0], best[3] / best[1]);
  std::printf("ratio to openssh scp:  up %.2f, down %.2f\n", best[4] / best[0], best[5] / best[1]);
  std::printf("peak memory of this process (maxrss): %ld KiB\n", usage.ru_maxrss);
  lease.reset();
  runner.run(pool->drain(ssh::SessionEndCause::drained));
  return 0;
}
