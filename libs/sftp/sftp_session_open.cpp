#include "sftp/sftp_session_open.h"

#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/mutex.h"
#include "async/timeout.h"
#include "sftp/sftp_channel_transport.h"
#include "sftp/sftp_handshake.h"
#include "ssh/channel/channel_open.h"

namespace fernquill::sftp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The SFTP cache slot and open lock of one pooled connection.
struct ConnectionSlot {
  std::weak_ptr<ssh::PooledConnection> owner;
  async::AsyncMutex open_lock;
  std::mutex mutex;
  std::shared_ptr<SftpSessionEntry> entry;  // guarded by mutex
};

// The registry only points at slots: a slot is held by its openers and by
// the idle watcher of its cached entry, which runs on the connection's
// io_context, so nothing cached outlives that context.
std::mutex registry_mutex;
std::unordered_map<const ssh::PooledConnection*, std::weak_ptr<ConnectionSlot>>& registry() {
  static auto* slots = new std::unordered_map<const ssh::PooledConnection*, std::weak_ptr<ConnectionSlot>>();
  return *slots;
}

std::shared_ptr<ConnectionSlot> slot_for(const std::shared_ptr<ssh::PooledConnection>& connection) {
  std::lock_guard lock(registry_mutex);
  auto& slots = registry();
  for (auto it = slots.begin(); it != slots.end();) {
    it = it->second.expired() ? slots.erase(it) : std::next(it);
  }
  auto& weak = slots[connection.get()];
  auto slot = weak.lock();
  // A slot of a connection that is gone (its address reused) starts afresh.
  if (!slot || slot->owner.expired() || slot->owner.lock() != connection) {
    slot = std::make_shared<ConnectionSlot>();
    slot->owner = connection;
    weak = slot;
  }
  return slot;
}

std::shared_ptr<ConnectionSlot> existing_slot(const ssh::PooledConnection& connection) {
  std::lock_guard lock(registry_mutex);
  auto& slots = registry();
  auto found = slots.find(&connection);
  if (found == slots.end()) return nullptr;
  auto slot = found->second.lock();
  if (!slot || slot->owner.expired()) return nullptr;
  return slot;
}

std::optional<SftpSessionLease> cached_session(const std::shared_ptr<ssh::PooledConnection>& connection,
                                               ConnectionSlot& slot) {
  std::shared_ptr<SftpSessionEntry> dropped;
  std::lock_guard lock(slot.mutex);
  if (!slot.entry) return std::nullopt;
  if (slot.entry->session->failed()) {
    dropped = std::move(slot.entry);
    return std::nullopt;
  }
  slot.entry->users.fetch_add(1);
  return SftpSessionLease(connection, slot.entry);
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto now = Clock::now();
  if (now < since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

// Holds the slot (and so its cached entry) until the entry has been unused
// for the idle limit, or another entry took its place.
asio::awaitable<void> idle_watcher(std::shared_ptr<ConnectionSlot> slot, std::weak_ptr<SftpSessionEntry> weak_entry) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  auto wait = std::chrono::milliseconds(kSftpIdleLimit);
  for (;;) {
    timer.expires_after(wait);
    boost::system::error_code ec;
    auto sleeping = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(sleeping);
    auto entry = weak_entry.lock();
    if (!entry) co_return;
    if (slot->owner.expired()) {
      std::lock_guard lock(slot->mutex);
      if (slot->entry == entry) slot->entry.reset();
      co_return;
    }
    std::shared_ptr<SftpSessionEntry> dropped;
    {
      std::lock_guard lock(slot->mutex);
      if (slot->entry != entry) co_return;
      const std::uint64_t now_ms = elapsed_ms(entry->created);
      const std::uint64_t last = entry->last_release_ms.load();
      const auto limit_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(kSftpIdleLimit).count());
      if (entry->users.load() == 0 && now_ms >= last + limit_ms) {
        dropped = std::move(slot->entry);
      } else {
        const std::uint64_t since = now_ms > last ? now_ms - last : 0;
        wait = std::chrono::milliseconds(since < limit_ms ? limit_ms - since : limit_ms);
      }
    }
    if (dropped) co_return;
  }
}

// Steps on the SSH session's strand: the subsystem request and the
// INIT/VERSION exchange.
asio::awaitable<std::shared_ptr<SftpSession>> start_on_channel(std::shared_ptr<ssh::NativeSession> ssh_session,
                                                               std::shared_ptr<ssh::NativeChannel> channel) {
  auto requesting = channel->request_subsystem("sftp");
  const auto answer = co_await std::move(requesting);
  switch (answer) {
    case ssh::NativeChannel::SubsystemReply::started: break;
    case ssh::NativeChannel::SubsystemReply::refused: throw base::Error("the SSH server refused the sftp subsystem");
    case ssh::NativeChannel::SubsystemReply::channel_closed:
      throw base::Error("the SSH server closed the channel instead of starting sftp");
    case ssh::NativeChannel::SubsystemReply::session_ended:
      throw base::Error("the SSH session ended while the sftp subsystem was starting");
  }
  auto transport = std::make_shared<SftpChannelTransport>(std::move(ssh_session), std::move(channel));
  auto starting = sftp_session_start(std::move(transport));
  co_return co_await std::move(starting);
}

}  // namespace

SftpSessionEntry::SftpSessionEntry(std::shared_ptr<SftpSession> s) : session(std::move(s)), created(Clock::now()) {}

SftpSessionEntry::~SftpSessionEntry() {
  if (session) session->fail(SftpSessionError::client_dropped());
}

SftpSessionLease::SftpSessionLease(std::shared_ptr<ssh::PooledConnection> connection,
                                   std::shared_ptr<SftpSessionEntry> entry)
    : connection_(std::move(connection)), entry_(std::move(entry)) {}

SftpSessionLease& SftpSessionLease::operator=(SftpSessionLease&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

SftpSessionLease::~SftpSessionLease() { release(); }

void SftpSessionLease::release() {
  if (!entry_) return;
  entry_->last_release_ms.store(elapsed_ms(entry_->created));
  entry_->users.fetch_sub(1);
  entry_.reset();
  connection_.reset();
}

asio::awaitable<SftpSessionLease> sftp_session_open(std::shared_ptr<ssh::PooledConnection> connection) {
  const std::shared_ptr<ConnectionSlot> slot = slot_for(connection);
  if (auto lease = cached_session(connection, *slot)) co_return std::move(*lease);
  auto locking = slot->open_lock.lock();
  async::AsyncMutex::Guard guard = co_await std::move(locking);
  if (auto lease = cached_session(connection, *slot)) co_return std::move(*lease);

  auto opening = ssh::native_channel_open(*connection);
  std::shared_ptr<ssh::NativeChannel> channel = co_await std::move(opening);
  auto handle = connection->session_handle();
  std::shared_ptr<ssh::NativeSession> ssh_session = co_await std::move(handle);
  auto starting = asio::co_spawn(ssh_session->strand(), start_on_channel(ssh_session, std::move(channel)),
                                 asio::use_awaitable);
  auto limited = async::within(std::move(starting), kSftpStartLimit);
  std::optional<std::shared_ptr<SftpSession>> session = co_await std::move(limited);
  if (!session) {
    throw base::Error(fmt::format("starting the sftp subsystem timed out after {}s", kSftpStartLimit.count()),
                      base::ErrorKind::timed_out);
  }

  auto entry = std::make_shared<SftpSessionEntry>(std::move(*session));
  std::shared_ptr<SftpSessionEntry> replaced;
  {
    std::lock_guard lock(slot->mutex);
    replaced = std::move(slot->entry);
    slot->entry = entry;
  }
  asio::co_spawn(entry->session->executor(), idle_watcher(slot, entry), asio::detached);
  co_return SftpSessionLease(std::move(connection), std::move(entry));
}

void sftp_evict_cached_session(const SftpSessionLease& lease) {
  if (!lease.entry() || !lease.connection()) return;
  const auto slot = existing_slot(*lease.connection());
  if (!slot) return;
  std::shared_ptr<SftpSessionEntry> dropped;
  std::lock_guard lock(slot->mutex);
  if (slot->entry == lease.entry()) dropped = std::move(slot->entry);
}

std::shared_ptr<SftpSessionEntry> sftp_cached_entry(const ssh::PooledConnection& connection) {
  const auto slot = existing_slot(connection);
  if (!slot) return nullptr;
  std::lock_guard lock(slot->mutex);
  return slot->entry;
}

}  // namespace fernquill::sftp
