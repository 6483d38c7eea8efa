// The SFTP client against OpenSSH's sftp-server and internal-sftp on a
// loopback sshd: session set-up, file operations, pipelined reads and
// writes, and uploads that replace a file through a temporary name.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "async/timeout.h"
#include "base/error.h"
#include "sftp/sftp_file.h"
#include "sftp/sftp_read_pipeline.h"
#include "sftp/sftp_session_open.h"
#include "sftp/sftp_upload.h"
#include "sftp/sftp_write_pipeline.h"
#include "ssh/connection/open_authenticated.h"
#include "ssh/pool/connection_pool.h"
#include "support/io_runner.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"

namespace fernquill::sftp {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::awaitable;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = engine();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(value >> (8 * k));
  }
  return out;
}

void write_local(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_local(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Param {
  const char* name;
  test::SshdRigOptions::Sftp sftp;
  bool sftp_only;
};

class SftpRigTest : public ::testing::TestWithParam<Param> {
 protected:
  SftpRigTest() : rig_(options()), runner_(4), io_(runner_.io()) {
    transport_.check_host_key = [](ssh::NativeSession&) -> awaitable<void> { co_return; };
    auth_.environment.set("HOME", rig_.client_home().string());
    target_.name = "rig";
    target_.host = rig_.host();
    target_.port = static_cast<std::uint16_t>(rig_.port());
    target_.user = rig_.user();
    target_.key_path = rig_.client_key_path().string();
    pool_ = ssh::ConnectionPool::create(
        4, false,
        [this](const ssh::ConnectRequest& request) -> awaitable<ssh::ConnectedSession> {
          const ssh::TransportOpener direct = ssh::direct_transport(request.target, transport_);
          auto opening = ssh::ssh_open_authenticated(request.target, direct, transport_, auth_);
          auto opened = co_await std::move(opening);
          co_return ssh::ConnectedSession{opened.session, nullptr};
        },
        nullptr);
    lease_ = asio::co_spawn(io_, pool_->checkout(key_, target_), asio::use_future).get();
  }
  ~SftpRigTest() override {
    lease_.reset();
    runner_.run(pool_->drain(ssh::SessionEndCause::drained));
  }

  static test::SshdRigOptions options() {
    test::SshdRigOptions options;
    options.sftp = GetParam().sftp;
    if (GetParam().sftp_only) options.extra_config.push_back("ForceCommand internal-sftp");
    return options;
  }

  template <typename T>
  T run(awaitable<T> work) {
    return runner_.run(std::move(work));
  }

  SftpSessionLease open() { return run(sftp_session_open(lease_->shared_connection())); }

  test::SshdRig rig_;
  test::IoRunner runner_;
  asio::io_context& io_;
  ssh::TransportContext transport_;
  ssh::AuthenticationContext auth_;
  config::ServerConfig target_;
  ssh::PoolKey key_ = ssh::PoolKey{std::nullopt, "rig", {}, {}, 0, std::nullopt};
  std::shared_ptr<ssh::ConnectionPool> pool_;
  std::shared_ptr<ssh::PoolLease> lease_;
  test::TempDir dir_;
};

awaitable<std::string> read_whole(std::shared_ptr<SftpSession> session, std::string path, std::uint64_t start,
                                  std::uint64_t length) {
  auto opening = sftp_open(session, path, open_flag::read, std::nullopt);
  SftpFile file = co_await std::move(opening);
  Bytes out;
  SftpByteVectorSink sink(out);
  auto reading = sftp_read_pipeline(file, start, length, sink);
  const std::uint64_t delivered = co_await std::move(reading);
  auto closing = sftp_file_close(std::move(file));
  co_await std::move(closing);
  if (delivered != out.size()) throw std::runtime_error("delivered count differs from the bytes in the sink");
  co_return std::string(out.begin(), out.end());
}

awaitable<std::uint64_t> write_whole(std::shared_ptr<SftpSession> session, std::string path, std::string content,
                                     std::uint64_t offset) {
  auto opening = sftp_open(session, path, open_flag::write | open_flag::create, 0600);
  SftpFile file = co_await std::move(opening);
  SftpBytesSource source(sftp_bytes(content));
  auto writing = sftp_file_write_from(file, offset, source);
  const std::uint64_t written = co_await std::move(writing);
  auto closing = sftp_file_close(std::move(file));
  co_await std::move(closing);
  co_return written;
}

TEST_P(SftpRigTest, SessionNegotiatesOpenSshLimitsAndIsShared) {
  SftpSessionLease first = open();
  SftpSessionLease second = open();
  EXPECT_EQ(first.entry(), second.entry());
  EXPECT_EQ(first.entry()->users.load(), 2U);
  const SftpSession& session = first.session();
  EXPECT_TRUE(session.extensions().posix_rename);
  EXPECT_TRUE(session.extensions().fsync);
  EXPECT_TRUE(session.extensions().limits);
  ASSERT_TRUE(session.server_limits());
  EXPECT_EQ(session.server_limits()->max_packet_len, 262144U);
  EXPECT_EQ(session.server_limits()->max_read_len, 261120U);
  EXPECT_EQ(session.limits().read_len, 65536U);
  EXPECT_EQ(session.limits().write_len, 65536U);
  EXPECT_EQ(session.limits().max_packet_len, 262144U);
  EXPECT_LE(session.limits().max_open_handles, 64U);
  EXPECT_EQ(session.write_depth(), 4U);

  // A failed session is replaced by the next open.
  first.session().fail(SftpSessionError::transport("early eof"));
  SftpSessionLease third = open();
  EXPECT_NE(third.entry(), first.entry());
  EXPECT_FALSE(third.session().failed());
}

TEST_P(SftpRigTest, FileOperationsRoundTrip) {
  SftpSessionLease lease = open();
  auto session = lease.shared_session();
  const std::string base = dir_.path().string();
  const std::string content = random_bytes(200000, 1);

  EXPECT_EQ(run(write_whole(session, base + "/a.bin", content, 0)), content.size());
  EXPECT_EQ(read_local(dir_.path() / "a.bin"), content);
  EXPECT_EQ(run(read_whole(session, base + "/a.bin", 0, ~0ULL)), content);
  EXPECT_EQ(run(read_whole(session, base + "/a.bin", 1000, 5000)), content.substr(1000, 5000));
  EXPECT_EQ(run(read_whole(session, base + "/a.bin", 0, 0)), "");

  const SftpAttrs attrs = run(sftp_stat(session, base + "/a.bin"));
  EXPECT_EQ(attrs.size, content.size());
  EXPECT_EQ(*attrs.permissions & 07777U, 0600U);

  // fsync on an open handle, fstat through it.
  auto sync_and_stat = [](std::shared_ptr<SftpSession> s, std::string path) -> awaitable<SftpAttrs> {
    auto opening = sftp_open(s, path, open_flag::read | open_flag::write, std::nullopt);
    SftpFile file = co_await std::move(opening);
    auto syncing = sftp_fsync(file);
    co_await std::move(syncing);
    auto stating = sftp_fstat(file);
    SftpAttrs result = co_await std::move(stating);
    auto closing = sftp_file_close(std::move(file));
    co_await std::move(closing);
    co_return result;
  };
  EXPECT_EQ(run(sync_and_stat(session, base + "/a.bin")).size, content.size());

  // posix-rename replaces an existing target; plain RENAME refuses to.
  write_local(dir_.path() / "b.bin", "old");
  run(sftp_posix_rename(session, base + "/a.bin", base + "/b.bin"));
  EXPECT_FALSE(fs::exists(dir_.path() / "a.bin"));
  EXPECT_EQ(read_local(dir_.path() / "b.bin"), content);
  write_local(dir_.path() / "c.bin", "c");
  EXPECT_THROW(run(sftp_rename(session, base + "/c.bin", base + "/b.bin")), SftpError);

  run(sftp_mkdir(session, base + "/sub", 0700));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "sub"));
  write_local(dir_.path() / "sub" / "x", "x");
  auto list = [](std::shared_ptr<SftpSession> s, std::string path) -> awaitable<std::vector<std::string>> {
    auto opening = sftp_opendir(s, path);
    SftpFile dir = co_await std::move(opening);
    std::vector<std::string> names;
    for (;;) {
      try {
        auto reading = sftp_readdir(dir);
        for (const auto& entry : co_await std::move(reading)) names.emplace_back(entry.filename.begin(), entry.filename.end());
      } catch (const SftpError& e) {
        if (e.status_kind() == SftpStatusKind::eof) break;
        throw;
      }
    }
    co_return names;
  };
  auto names = run(list(session, base + "/sub"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "x"}));
  run(sftp_remove(session, base + "/sub/x"));
  run(sftp_rmdir(session, base + "/sub"));
  EXPECT_FALSE(fs::exists(dir_.path() / "sub"));

  EXPECT_EQ(run(sftp_realpath(session, base + "/./b.bin")), fs::canonical(dir_.path() / "b.bin").string());

  try {
    run(sftp_stat(session, base + "/missing"));
    ADD_FAILURE() << "a missing file was found";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.sftp_kind(), SftpError::Kind::status);
    EXPECT_EQ(e.status_kind(), SftpStatusKind::no_such_file);
    EXPECT_EQ(e.message().rfind("SFTP status 2 (NoSuchFile): ", 0), 0U) << e.message();
  }
  // A failing OPEN gives its handle slot back at once.
  const std::size_t handles = session->handle_slots().available();
  EXPECT_THROW(run(sftp_open(session, base + "/missing", open_flag::read, std::nullopt)), SftpError);
  EXPECT_EQ(session->handle_slots().available(), handles);
  EXPECT_FALSE(session->failed());
}

TEST_P(SftpRigTest, WritesLandAtTheirOffsetsAndEmptySourcesSendNothing) {
  SftpSessionLease lease = open();
  auto session = lease.shared_session();
  const std::string path = (dir_.path() / "w.bin").string();
  const std::uint32_t write_len = session->limits().write_len;
  const std::string content = random_bytes(2 * write_len + 1, 2);
  EXPECT_EQ(run(write_whole(session, path, content, 1000)), content.size());
  const std::string stored = read_local(path);
  ASSERT_EQ(stored.size(), 1000 + content.size());
  EXPECT_EQ(stored.substr(1000), content);
  EXPECT_EQ(run(write_whole(session, (dir_.path() / "empty").string(), "", 0)), 0U);
  EXPECT_EQ(fs::file_size(dir_.path() / "empty"), 0U);
  // Every budget is back once the transfers are over.
  EXPECT_EQ(session->byte_budget().available(), 2097152U);
  EXPECT_EQ(session->request_slots().available(), 256U);
}

TEST_P(SftpRigTest, LargeFileStreamsBothWays) {
  SftpSessionLease lease = open();
  auto session = lease.shared_session();
  const std::string content = random_bytes(64U << 20, 3);
  write_local(dir_.path() / "local.bin", content);
  const int fd = ::open((dir_.path() / "local.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TransferWatch watch;
  const std::string remote = (dir_.path() / "remote.bin").string();
  EXPECT_EQ(run(sftp_replace_from_stream(lease, remote, fd, watch)), content.size());
  ::close(fd);
  EXPECT_TRUE(read_local(remote) == content);
  const std::string back = run(read_whole(session, remote, 0, ~0ULL));
  EXPECT_TRUE(back == content);
  EXPECT_EQ(session->byte_budget().available(), 2097152U);
}

// Truncates the file being read once the first bytes have arrived.
class ShrinkingSink : public SftpReadSink {
 public:
  ShrinkingSink(fs::path path, std::uint64_t keep) : path_(std::move(path)), keep_(keep) {}
  awaitable<void> write(ByteView bytes) override {
    if (!shrunk_) {
      fs::resize_file(path_, keep_);
      shrunk_ = true;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    co_return;
  }
  Bytes out;

 private:
  fs::path path_;
  std::uint64_t keep_;
  bool shrunk_ = false;
};

TEST_P(SftpRigTest, FileThatShrinksDuringAReadEndsAtItsNewEnd) {
  SftpSessionLease lease = open();
  auto session = lease.shared_session();
  const std::string content = random_bytes(8U << 20, 4);
  const fs::path path = dir_.path() / "shrinking.bin";
  write_local(path, content);
  const std::uint64_t keep = 3U << 20;
  auto reading = [](std::shared_ptr<SftpSession> s, fs::path p, std::uint64_t k) -> awaitable<Bytes> {
    auto opening = sftp_open(s, p.string(), open_flag::read, std::nullopt);
    SftpFile file = co_await std::move(opening);
    ShrinkingSink sink(p, k);
    auto piping = sftp_read_pipeline(file, 0, ~0ULL, sink);
    const std::uint64_t delivered = co_await std::move(piping);
    if (delivered != sink.out.size()) throw std::runtime_error("count mismatch");
    co_return std::move(sink.out);
  };
  const Bytes got = run(reading(session, path, keep));
  // What was read before the cut may run past it; what comes after it is gone.
  ASSERT_GE(got.size(), keep);
  ASSERT_LE(got.size(), content.size());
  const std::string text(got.begin(), got.end());
  EXPECT_TRUE(content.compare(0, text.size(), text) == 0);
  EXPECT_FALSE(session->failed());
  EXPECT_EQ(session->byte_budget().available(), 2097152U);
}

TEST_P(SftpRigTest, ConnectionDroppedMidUploadLeavesTheTargetUntouched) {
  SftpSessionLease lease = open();
  const fs::path target = dir_.path() / "target.txt";
  write_local(target, "the old content\n");
  // The upload reads a pipe; its feeder cuts the SSH connection once 4 MiB
  // have gone in.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::shared_ptr<ssh::PooledConnection> connection = lease.connection();
  std::thread feeder([&, write_fd = fds[1]] {
    const std::string block = random_bytes(65536, 6);
    for (int i = 0; i < 256; ++i) {
      if (i == 64) asio::co_spawn(io_, connection->close(ssh::SessionEndCause::drained), asio::use_future).get();
      if (::write(write_fd, block.data(), block.size()) < 0) break;
    }
    ::close(write_fd);
  });
  TransferWatch watch;
  try {
    run(sftp_replace_from_stream(lease, target.string(), fds[0], watch));
    ADD_FAILURE() << "the upload survived a dropped connection";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message().rfind("SFTP upload after ", 0), 0U) << e.message();
  }
  ::close(fds[0]);
  feeder.join();
  EXPECT_EQ(read_local(target), "the old content\n");
  EXPECT_TRUE(lease.session().failed());
  // The failed session is no longer cached.
  EXPECT_EQ(sftp_cached_entry(*lease.connection()), nullptr);
}

TEST_P(SftpRigTest, ReplaceThroughTemporaryKeepsTheTargetWhenTheUploadFails) {
  SftpSessionLease lease = open();
  const fs::path target = dir_.path() / "kept.txt";
  write_local(target, "kept\n");
  // A source descriptor that cannot be read fails the upload part-way.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  TransferWatch watch;
  try {
    run(sftp_replace_from_stream(lease, target.string(), fd, watch));
    ADD_FAILURE() << "reading a directory succeeded";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message().rfind("SFTP upload after 0 bytes failed: local I/O failed during an SFTP transfer: ", 0), 0U)
        << e.message();
  }
  ::close(fd);
  EXPECT_EQ(read_local(target), "kept\n");
  // The temporary sibling was removed.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
  EXPECT_FALSE(lease.session().failed());
}

TEST_P(SftpRigTest, ChunkWriterDigestsOnlyWrittenChunks) {
  SftpSessionLease lease = open();
  auto session = lease.shared_session();
  const fs::path path = dir_.path() / "chunks.bin";
  auto writing = [](const SftpSessionLease& l, std::string p) -> awaitable<std::array<std::uint8_t, 32>> {
    auto opening = sftp_open(l.shared_session(), p, open_flag::write | open_flag::create, 0600);
    SftpFile file = co_await std::move(opening);
    SftpChunkWriter writer(l, file);
    for (const char* part : {"hello ", "", "world"}) {
      writer.chunk.assign(part, part + std::strlen(part));
      auto flushing = sftp_write_hashed_chunk(writer);
      co_await std::move(flushing);
      if (!writer.chunk.empty()) throw std::runtime_error("chunk kept after a write");
    }
    if (writer.offset != 11) throw std::runtime_error("offset did not advance");
    auto closing = sftp_file_close(std::move(file));
    co_await std::move(closing);
    co_return writer.digest();
  };
  const auto digest = run(writing(lease, path.string()));
  EXPECT_EQ(read_local(path), "hello world");
  // SHA-256("hello world")
  const std::array<std::uint8_t, 32> expected = {0xb9, 0x4d, 0x27, 0xb9, 0x93, 0x4d, 0x3e, 0x08, 0xa5, 0x2e, 0x52,
                                                 0xd7, 0xda, 0x7d, 0xab, 0xfa, 0xc4, 0x84, 0xef, 0xe3, 0x7a, 0x53,
                                                 0x80, 0xee, 0x90, 0x88, 0xf7, 0xac, 0xe2, 0xef, 0xcd, 0xe9};
  EXPECT_EQ(digest, expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpRigTest,
                         ::testing::Values(Param{"SftpServer", test::SshdRigOptions::Sftp::server_binary, false},
                                           Param{"InternalSftpOnly", test::SshdRigOptions::Sftp::internal, true}),
                         [](const ::testing::TestParamInfo<Param>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace fernquill::sftp
