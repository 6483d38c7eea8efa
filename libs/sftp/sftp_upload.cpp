#include "sftp/sftp_upload.h"

#include <stdexcept>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "async/detail/race.h"
#include "async/timeout.h"
#include "sftp/sftp_file.h"

namespace fernquill::sftp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

base::Error sftp_operation_error(const SftpError& error, const SftpSessionLease& lease, std::string_view name,
                                 std::string_view subject) {
  if (error.sftp_kind() == SftpError::Kind::not_sent || error.sftp_kind() == SftpError::Kind::session) {
    sftp_evict_cached_session(lease);
  }
  return base::Error(fmt::format("SFTP {} {} failed: {}", name, subject, error.message()), error.kind());
}

base::Error sftp_no_answer_error(const SftpSessionLease& lease, std::string_view name, std::string_view subject,
                                 std::uint64_t seconds) {
  sftp_evict_cached_session(lease);
  return base::Error(fmt::format("SFTP {} {} got no answer within {}s; its outcome is unknown and the channel was closed",
                                 name, subject, seconds),
                     base::ErrorKind::timed_out);
}

namespace {

// Wraps a plain source: every block of at most 64 KiB is charged to the
// transfer's control before any of its bytes go into a WRITE.
class MeteredSource : public SftpWriteSource {
 public:
  MeteredSource(SftpWriteSource& inner, std::shared_ptr<TransferControl> control)
      : inner_(inner), control_(std::move(control)) {
    staging_.reserve(65536);
  }

  asio::awaitable<std::size_t> append(Bytes& packet, std::size_t max) override {
    if (taken_ == staging_.size()) {
      staging_.clear();
      taken_ = 0;
      auto reading = inner_.append(staging_, std::min<std::size_t>(max, 65536));
      const std::size_t n = co_await std::move(reading);
      if (n == 0) co_return 0;
      try {
        auto charging = control_->charge(n);
        co_await std::move(charging);
      } catch (const base::Error&) {
        staging_.clear();
        throw;
      }
    }
    const std::size_t m = std::min(max, staging_.size() - taken_);
    packet.insert(packet.end(), staging_.begin() + static_cast<std::ptrdiff_t>(taken_),
                  staging_.begin() + static_cast<std::ptrdiff_t>(taken_ + m));
    taken_ += m;
    co_return m;
  }

 private:
  SftpWriteSource& inner_;
  std::shared_ptr<TransferControl> control_;
  Bytes staging_;
  std::size_t taken_ = 0;
};

enum class StopReason { none, no_progress, total_limit, cancelled };
struct Stopped {};

// Completes when the watch gives up or the control is cancelled.
asio::awaitable<void> watchdog(TransferWatch& watch, StopReason& reason) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  watch.stamp();
  for (;;) {
    auto idle_deadline = watch.start + std::chrono::milliseconds(watch.last_progress_ms.load()) + watch.idle_limit;
    auto deadline = idle_deadline;
    if (watch.total_limit) deadline = std::min(deadline, watch.start + *watch.total_limit);
    timer.expires_at(deadline);
    auto sleeping = timer.async_wait(asio::use_awaitable);
    co_await std::move(sleeping);
    const auto now = Clock::now();
    if (watch.total_limit && now >= watch.start + *watch.total_limit) {
      reason = StopReason::total_limit;
      co_return;
    }
    idle_deadline = watch.start + std::chrono::milliseconds(watch.last_progress_ms.load()) + watch.idle_limit;
    if (now >= idle_deadline) {
      reason = StopReason::no_progress;
      co_return;
    }
  }
}

asio::awaitable<void> cancellation(std::shared_ptr<TransferControl> control, StopReason& reason) {
  auto waiting = control->cancelled();
  co_await std::move(waiting);
  reason = StopReason::cancelled;
}

asio::awaitable<void> stop_condition(TransferWatch& watch, StopReason& reason) {
  if (!watch.control) {
    auto watching = watchdog(watch, reason);
    co_await std::move(watching);
    co_return;
  }
  // The cancellation is looked at as a stop of its own, beside the watchdog.
  auto watching = watchdog(watch, reason);
  auto cancelling = cancellation(watch.control, reason);
  auto either = async::detail::race(std::move(watching), std::move(cancelling), [] { return Stopped{}; });
  try {
    co_await std::move(either);
  } catch (const Stopped&) {
  }
}

asio::awaitable<std::uint64_t> upload(const SftpSessionLease& lease, SftpFile& file, SftpWriteSource& plain,
                                      TransferWatch& watch) {
  std::optional<MeteredSource> metered;
  SftpWriteSource* source = &plain;
  if (watch.control) {
    metered.emplace(plain, watch.control);
    source = &*metered;
  }
  source->watch = &watch;
  StopReason reason = StopReason::none;
  try {
    auto writing = sftp_file_write_from(file, 0, *source);
    auto stopping = stop_condition(watch, reason);
    auto racing = async::detail::race(std::move(writing), std::move(stopping), [] { return Stopped{}; });
    co_return co_await std::move(racing);
  } catch (const SftpWriteFailure& failure) {
    if (watch.control) watch.control->abandoned = true;
    throw sftp_operation_error(failure.error(), lease, "upload", fmt::format("after {} bytes", failure.acknowledged()));
  } catch (const Stopped&) {
  }
  if (watch.control) watch.control->abandoned = true;
  if (reason == StopReason::cancelled) {
    throw base::Error("transfer_cancelled: closing the file and discarding its temporary", base::ErrorKind::interrupted);
  }
  sftp_evict_cached_session(lease);
  if (reason == StopReason::total_limit) {
    throw base::Error(fmt::format("the transfer exceeded its total limit of {}ms and was abandoned",
                                  watch.total_limit ? watch.total_limit->count() : 0),
                      base::ErrorKind::timed_out);
  }
  throw base::Error(
      fmt::format("the transfer made no progress for {}s and was abandoned",
                  std::chrono::duration_cast<std::chrono::seconds>(watch.idle_limit).count()),
      base::ErrorKind::timed_out);
}

}  // namespace

asio::awaitable<std::uint64_t> sftp_upload_bytes(const SftpSessionLease& lease, SftpFile& file, ByteView content,
                                                 TransferWatch& watch) {
  SftpBytesSource source(content);
  auto uploading = upload(lease, file, source, watch);
  co_return co_await std::move(uploading);
}

asio::awaitable<std::uint64_t> sftp_upload_stream(const SftpSessionLease& lease, SftpFile& file, int fd,
                                                  TransferWatch& watch) {
  SftpFdSource source(fd);
  auto uploading = upload(lease, file, source, watch);
  co_return co_await std::move(uploading);
}

namespace {

std::string temporary_sibling(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::array<std::uint8_t, 8> random{};
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  std::string suffix;
  for (const std::uint8_t byte : random) suffix += fmt::format("{:02x}", byte);
  return fmt::format("{}.{}.fernquill-tmp-{}", dir, name, suffix);
}

asio::awaitable<void> remove_quietly(std::shared_ptr<SftpSession> session, std::string path) {
  try {
    auto removing = sftp_remove(std::move(session), std::move(path));
    co_await std::move(removing);
  } catch (const std::exception&) {
  }
}

}  // namespace

asio::awaitable<std::uint64_t> sftp_replace_from_stream(const SftpSessionLease& lease, std::string remote_path, int fd,
                                                        TransferWatch& watch,
                                                        std::optional<std::uint32_t> permissions) {
  const std::shared_ptr<SftpSession> session = lease.shared_session();
  const std::string temporary = temporary_sibling(remote_path);
  std::optional<SftpFile> file;
  try {
    auto opening = sftp_open(session, temporary, open_flag::write | open_flag::create | open_flag::exclusive,
                             permissions);
    file.emplace(co_await std::move(opening));
  } catch (const SftpError& e) {
    throw sftp_operation_error(e, lease, "open", temporary);
  }
  std::uint64_t written = 0;
  std::exception_ptr failure;
  try {
    auto uploading = sftp_upload_stream(lease, *file, fd, watch);
    written = co_await std::move(uploading);
    if (session->extensions().fsync) {
      auto syncing = sftp_fsync(*file);
      co_await std::move(syncing);
    }
    SftpFile closing_file = std::move(*file);
    file.reset();
    auto closing = sftp_file_close(std::move(closing_file));
    co_await std::move(closing);
    if (session->extensions().posix_rename) {
      auto renaming = sftp_posix_rename(session, temporary, remote_path);
      co_await std::move(renaming);
    } else {
      auto removing = remove_quietly(session, remote_path);
      co_await std::move(removing);
      auto renaming = sftp_rename(session, temporary, remote_path);
      co_await std::move(renaming);
    }
    co_return written;
  } catch (const SftpError& e) {
    failure = std::make_exception_ptr(sftp_operation_error(e, lease, "upload", remote_path));
  } catch (...) {
    failure = std::current_exception();
  }
  file.reset();
  if (!session->failed()) {
    auto removing = remove_quietly(session, temporary);
    co_await std::move(removing);
  }
  std::rethrow_exception(failure);
}

SftpChunkWriter::SftpChunkWriter(const SftpSessionLease& lease, SftpFile& file)
    : lease_(lease), file_(file), sha_(EVP_MD_CTX_new()) {
  if (sha_ == nullptr || EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(sha_);
    throw std::runtime_error("SHA-256 is not available");
  }
  chunk.reserve(1048576);
}

SftpChunkWriter::~SftpChunkWriter() { EVP_MD_CTX_free(sha_); }

std::array<std::uint8_t, 32> SftpChunkWriter::digest() const {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int length = 0;
  if (copy != nullptr && EVP_MD_CTX_copy_ex(copy, sha_) == 1) EVP_DigestFinal_ex(copy, out.data(), &length);
  EVP_MD_CTX_free(copy);
  return out;
}

asio::awaitable<void> sftp_write_hashed_chunk(SftpChunkWriter& writer) {
  if (writer.chunk.empty()) co_return;
  SftpBytesSource source(writer.chunk);
  std::optional<std::uint64_t> written;
  try {
    auto writing = sftp_file_write_from(writer.file_, writer.offset, source);
    auto limited = async::within(std::move(writing), kSftpChunkLimit);
    written = co_await std::move(limited);
  } catch (const SftpWriteFailure& failure) {
    throw sftp_operation_error(failure.error(), writer.lease_, "write", "");
  }
  if (!written) {
    throw sftp_no_answer_error(writer.lease_, "write", "", static_cast<std::uint64_t>(kSftpChunkLimit.count()));
  }
  // Only bytes known to be written enter the digest.
  EVP_DigestUpdate(writer.sha_, writer.chunk.data(), writer.chunk.size());
  writer.offset += writer.chunk.size();
  writer.chunk.clear();
}

}  // namespace fernquill::sftp
