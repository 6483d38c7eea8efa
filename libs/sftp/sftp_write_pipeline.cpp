#include "sftp/sftp_write_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

namespace fernquill::sftp {

namespace asio = boost::asio;

asio::awaitable<std::size_t> SftpBytesSource::append(Bytes& packet, std::size_t max) {
  const std::size_t n = std::min(max, bytes_.size());
  packet.insert(packet.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_ = bytes_.subspan(n);
  co_return n;
}

asio::awaitable<std::size_t> SftpFdSource::append(Bytes& packet, std::size_t max) {
  const std::size_t before = packet.size();
  packet.resize(before + max);
  for (;;) {
    const ssize_t n = ::read(fd_, packet.data() + before, max);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      packet.resize(before);
      throw base::Error::from_errno(error);
    }
    packet.resize(before + static_cast<std::size_t>(n));
    co_return static_cast<std::size_t>(n);
  }
}

namespace {

struct InFlightWrite {
  SharedPacket sent_packet;
  std::uint32_t data_len = 0;
  bool acked = false;
};

class WritePipeline {
 public:
  WritePipeline(SftpFile& file, std::uint64_t offset, SftpWriteSource& source, const asio::any_io_executor& executor)
      : session_(file.session()),
        handle_(file.handle()),
        source_(source),
        overhead_(25 + handle_.size()),
        write_len_(session_.limits().write_len),
        next_offset_(offset),
        replies_(executor, 512) {}

  asio::awaitable<std::uint64_t> run() {
    for (;;) {
      if (!more_to_send_ && window_.empty()) co_return acknowledged_;
      if (!window_.empty()) {
        if (auto message = replies_.try_receive()) {
          on_reply(std::move(*message));
          continue;
        }
      }
      if (more_to_send_) {
        // With WRITEs in flight a missing slot or budget means: handle a
        // reply first. With none, wait for them.
        auto sending = send_next(window_.empty());
        const Outcome outcome = co_await std::move(sending);
        if (outcome == Outcome::sent || outcome == Outcome::exhausted) continue;
      }
      auto receiving = replies_.receive();
      SftpReplyMessage message = co_await std::move(receiving);
      on_reply(std::move(message));
    }
  }

  [[noreturn]] void fail(SftpError error) const { throw SftpWriteFailure(std::move(error), acknowledged_); }
  std::uint64_t acknowledged() const noexcept { return acknowledged_; }

 private:
  enum class Outcome { sent, exhausted, would_wait };

  void on_reply(SftpReplyMessage message) {
    if (message.error) fail(std::move(*message.error));
    const SftpReply& reply = *message.reply;
    const auto* status = std::get_if<reply::Status>(&reply);
    if (status == nullptr || status->code != 0) fail(session_.unexpected_reply_error("WRITE", reply));
    if (message.seq < base_seq_ || message.seq - base_seq_ >= window_.size()) {
      fail(SftpError::invalid_request("a WRITE reply does not belong to this transfer"));
    }
    InFlightWrite& entry = window_[static_cast<std::size_t>(message.seq - base_seq_)];
    entry.acked = true;
    session_.return_pooled_buffer(std::move(entry.sent_packet));
    while (!window_.empty() && window_.front().acked) {
      acknowledged_ += window_.front().data_len;
      window_.pop_front();
      ++base_seq_;
    }
  }

  asio::awaitable<Outcome> send_next(bool may_wait) {
    const std::size_t target = write_len_ + overhead_;
    if (packet_.empty()) {
      if (source_ended_) {
        more_to_send_ = false;
        co_return Outcome::exhausted;
      }
      if (!byte_permit_) {
        if (may_wait) {
          auto acquiring = session_.acquire_bytes(write_len_);
          byte_permit_ = co_await std::move(acquiring);
        } else {
          auto got = try_acquire(session_.byte_budget(), write_len_);
          if (!got) co_return Outcome::would_wait;
          byte_permit_ = std::move(*got);
        }
      }
      if (packet_.capacity() < target) {
        auto pooled = session_.take_pooled_buffer();
        packet_ = pooled ? std::move(*pooled) : sftp_new_packet_buffer(target);
        packet_.clear();
        if (packet_.capacity() < target) packet_.reserve(target);
      }
      sftp_begin_write_packet(packet_, handle_, next_offset_);
    }
    while (packet_.size() < target && !source_ended_) {
      std::size_t n = 0;
      try {
        auto appending = source_.append(packet_, target - packet_.size());
        n = co_await std::move(appending);
      } catch (const SftpError&) {
        throw;
      } catch (const base::Error& e) {
        fail(SftpError::local_io(e));
      }
      if (n == 0) source_ended_ = true;
      else if (source_.watch != nullptr) source_.watch->stamp();
    }
    const std::size_t data_len = packet_.size() - overhead_;
    if (data_len == 0) {
      packet_.clear();
      byte_permit_.release();
      more_to_send_ = false;
      co_return Outcome::exhausted;
    }
    SlotSemaphore::Permit slot;
    if (may_wait) {
      auto acquiring = session_.acquire_request_slot();
      slot = co_await std::move(acquiring);
    } else {
      auto got = try_acquire(session_.request_slots(), 1);
      if (!got) co_return Outcome::would_wait;
      slot = std::move(*got);
    }
    Bytes packet = std::move(packet_);
    packet_ = Bytes();
    sftp_patch_u32(packet, overhead_ - 4, static_cast<std::uint32_t>(data_len));
    sftp_patch_u32(packet, 0, static_cast<std::uint32_t>(packet.size() - 4));
    SlotSemaphore::Permit bytes = std::move(byte_permit_);
    if (data_len < write_len_) {
      SlotSemaphore::Permit kept = bytes.split(data_len);
      bytes.release();
      bytes = std::move(kept);
    }
    SftpWaiter waiter;
    waiter.channel = replies_.channel();
    waiter.seq = base_seq_ + window_.size();
    waiter.request_slot = std::move(slot);
    waiter.bytes = std::move(bytes);
    SharedPacket sent;
    try {
      sent = session_.send_request(std::move(packet), std::move(waiter));
    } catch (SftpError& e) {
      fail(std::move(e));
    }
    window_.push_back(InFlightWrite{std::move(sent), static_cast<std::uint32_t>(data_len), false});
    const auto max = std::numeric_limits<std::uint64_t>::max();
    next_offset_ = data_len > max - next_offset_ ? max : next_offset_ + data_len;
    co_return Outcome::sent;
  }

  std::optional<SlotSemaphore::Permit> try_acquire(SlotSemaphore& semaphore, std::size_t count) {
    try {
      return semaphore.try_acquire(count);
    } catch (const base::Error&) {
      fail(session_.closed_error());
    }
  }

  SftpSession& session_;
  ByteView handle_;
  SftpWriteSource& source_;
  std::size_t overhead_;
  std::uint32_t write_len_;
  std::uint64_t next_offset_;
  Bytes packet_;
  SlotSemaphore::Permit byte_permit_;
  bool source_ended_ = false;
  bool more_to_send_ = true;
  std::deque<InFlightWrite> window_;
  std::uint64_t base_seq_ = 0;
  std::uint64_t acknowledged_ = 0;
  SftpReplyQueue replies_;
};

}  // namespace

asio::awaitable<std::uint64_t> sftp_file_write_from(SftpFile& file, std::uint64_t offset, SftpWriteSource& source) {
  const auto executor = co_await asio::this_coro::executor;
  WritePipeline pipeline(file, offset, source, executor);
  try {
    auto running = pipeline.run();
    co_return co_await std::move(running);
  } catch (const SftpWriteFailure&) {
    throw;
  } catch (const SftpError& e) {
    // Slot and budget waits end with the session's error.
    pipeline.fail(e);
  }
}

}  // namespace fernquill::sftp
