#pragma once

// The SFTP session of a pooled SSH connection: opened on first use over a
// session channel running the "sftp" subsystem, cached per connection and
// shared by every caller using that connection at the same time, dropped 60
// seconds after its last user let go. A session that has failed is replaced
// by the next open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "sftp/sftp_session.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::sftp {

// The cache entry of a connection, shared between the cache slot and the
// leases. Destroying it fails its session as ClientDropped, which stops the
// reader and writer and closes the channel.
struct SftpSessionEntry {
  explicit SftpSessionEntry(std::shared_ptr<SftpSession> s);
  ~SftpSessionEntry();
  SftpSessionEntry(const SftpSessionEntry&) = delete;
  SftpSessionEntry& operator=(const SftpSessionEntry&) = delete;

  std::mutex home_mutex;
  std::optional<std::string> home;  // filled at most once, by whoever expands "~"
  std::atomic<std::uint64_t> users{1};
  std::atomic<std::uint64_t> last_release_ms{0};
  std::shared_ptr<SftpSession> session;
  std::chrono::steady_clock::time_point created;
};

class SftpSessionLease {
 public:
  SftpSessionLease(std::shared_ptr<ssh::PooledConnection> connection, std::shared_ptr<SftpSessionEntry> entry);
  SftpSessionLease(SftpSessionLease&&) noexcept = default;
  SftpSessionLease& operator=(SftpSessionLease&&) noexcept;
  SftpSessionLease(const SftpSessionLease&) = delete;
  SftpSessionLease& operator=(const SftpSessionLease&) = delete;
  ~SftpSessionLease();

  SftpSession& session() const noexcept { return *entry_->session; }
  const std::shared_ptr<SftpSession>& shared_session() const noexcept { return entry_->session; }
  const std::shared_ptr<SftpSessionEntry>& entry() const noexcept { return entry_; }
  const std::shared_ptr<ssh::PooledConnection>& connection() const noexcept { return connection_; }

  void release();

 private:
  std::shared_ptr<ssh::PooledConnection> connection_;
  std::shared_ptr<SftpSessionEntry> entry_;
};

// How long an unused session stays cached.
inline constexpr std::chrono::seconds kSftpIdleLimit{60};
// How long the subsystem may take to start.
inline constexpr std::chrono::seconds kSftpStartLimit{30};

boost::asio::awaitable<SftpSessionLease> sftp_session_open(std::shared_ptr<ssh::PooledConnection> connection);

// Empties the connection's cache slot if it still holds the lease's entry.
void sftp_evict_cached_session(const SftpSessionLease& lease);

// The entry cached for a connection, if any (for tests and status).
std::shared_ptr<SftpSessionEntry> sftp_cached_entry(const ssh::PooledConnection& connection);

}  // namespace fernquill::sftp
