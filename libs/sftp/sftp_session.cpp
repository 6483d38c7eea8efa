#include "sftp/sftp_session.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/errors.h"
#include "base/log.h"
#include "sftp/sftp_frame_reader.h"

namespace fernquill::sftp {

namespace asio = boost::asio;

SftpReplyQueue::SftpReplyQueue(const asio::any_io_executor& executor, std::size_t capacity)
    : channel_(std::make_shared<SftpReplyChannel>(executor, capacity)) {}

SftpReplyQueue::~SftpReplyQueue() { channel_->close(); }

asio::awaitable<SftpReplyMessage> SftpReplyQueue::receive() {
  auto receiving = channel_->async_receive(asio::use_awaitable);
  co_return co_await std::move(receiving);
}

std::optional<SftpReplyMessage> SftpReplyQueue::try_receive() {
  std::optional<SftpReplyMessage> out;
  channel_->try_receive([&out](boost::system::error_code ec, SftpReplyMessage message) {
    if (!ec) out = std::move(message);
  });
  return out;
}

SftpSession::SftpSession(std::shared_ptr<SftpTransport> transport, const SftpClientLimits& client, SftpLimits limits,
                         std::optional<SftpServerLimits> server_limits, SftpServerExtensions extensions)
    : executor_(transport->executor()),
      transport_(std::move(transport)),
      limits_(limits),
      server_limits_(server_limits),
      extensions_(extensions),
      request_slots_(client.max_requests_in_flight),
      byte_budget_(client.max_bytes_in_flight),
      handle_slots_(limits.max_open_handles),
      writer_wake_(std::make_shared<WakeChannel>(executor_, 1)) {
  const std::size_t replies = std::clamp<std::size_t>((client.max_bytes_in_flight / limits_.read_len) / 2, 1, 4);
  reader_reserve_ = (std::size_t{limits_.read_len} + 9) * replies;
  write_depth_ = std::min<std::size_t>({client.max_bytes_in_flight / limits_.write_len, 256, 4});
  pending_.reserve(256);
  client_max_packet_ = client.max_packet_len;
}

SftpSession::~SftpSession() = default;

void SftpSession::start() {
  std::shared_ptr<SftpTransport> transport;
  {
    std::lock_guard lock(mutex_);
    transport = transport_;
  }
  if (!transport) return;
  asio::co_spawn(executor_, reader_task(shared_from_this(), transport, reader_reserve_), asio::detached);
  asio::co_spawn(executor_, writer_task(shared_from_this(), transport), asio::detached);
}

SharedSessionError SftpSession::terminal_error() const {
  std::lock_guard lock(mutex_);
  return terminal_;
}

std::uint32_t SftpSession::next_request_id_locked() {
  std::uint32_t id = next_id_;
  while (!pending_.empty() && pending_.count(id) != 0) ++id;  // wraps from 4294967295 to 0
  next_id_ = id + 1;
  return id;
}

std::uint32_t SftpSession::next_request_id() {
  std::lock_guard lock(mutex_);
  return next_request_id_locked();
}

void SftpSession::set_next_request_id(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  next_id_ = id;
}

std::size_t SftpSession::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

SharedPacket SftpSession::send_request(Bytes packet, SftpWaiter waiter) {
  SharedPacket shared;
  {
    std::lock_guard lock(mutex_);
    if (terminal_) {
      const SharedSessionError error = terminal_;
      throw SftpError::not_sent(error);
    }
    const std::uint32_t id = next_request_id_locked();
    sftp_patch_u32(packet, 5, id);
    shared = std::make_shared<Bytes>(std::move(packet));
    auto [slot, inserted] = pending_.try_emplace(id);
    if (!inserted) {
      // Cannot happen (ids skip pending ones); the old entry is dropped.
      slot->second = SftpWaiter{};
    }
    slot->second = std::move(waiter);
    outgoing_.push_back(shared);
  }
  writer_wake_->try_send(boost::system::error_code{});
  return shared;
}

std::optional<std::string> SftpSession::dispatch_reply(std::shared_ptr<const Bytes> packet) {
  auto decoded = sftp_decode_reply(std::move(packet));
  if (auto* text = std::get_if<std::string>(&decoded)) return std::move(*text);
  DecodedReply& reply = std::get<DecodedReply>(decoded);
  SftpWaiter waiter;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(reply.id);
    if (found == pending_.end()) {
      return fmt::format("{} reply to unknown request id {}", sftp_reply_name(reply.reply), reply.id);
    }
    waiter = std::move(found->second);
    pending_.erase(found);
  }
  std::shared_ptr<const Bytes> orphan;
  if (const auto* handle = std::get_if<reply::Handle>(&reply.reply)) {
    const ByteView bytes = handle->handle.view();
    orphan = std::make_shared<const Bytes>(bytes.begin(), bytes.end());
  }
  const bool delivered = waiter.channel && waiter.channel->try_send(
                                               boost::system::error_code{},
                                               SftpReplyMessage{waiter.seq, std::move(reply.reply), std::nullopt});
  // A handle opened for a request whose caller gave up is closed on the server.
  if (!delivered && orphan) background_close(std::move(orphan), SlotSemaphore::Permit{});
  return std::nullopt;
}

SharedSessionError SftpSession::fail(SharedSessionError error) {
  std::unordered_map<std::uint32_t, SftpWaiter> pending;
  std::shared_ptr<SftpTransport> transport;
  {
    std::lock_guard lock(mutex_);
    if (terminal_) return terminal_;
    terminal_ = error;
    pool_.clear();
    outgoing_.clear();
    pending.swap(pending_);
    transport = std::move(transport_);
  }
  for (auto& [id, waiter] : pending) {
    if (waiter.channel) {
      waiter.channel->try_send(boost::system::error_code{},
                               SftpReplyMessage{waiter.seq, std::nullopt, SftpError::session(error)});
    }
  }
  pending.clear();
  request_slots_.close();
  byte_budget_.close();
  handle_slots_.close();
  writer_wake_->close();
  if (transport) transport->stop();
  return error;
}

SftpError SftpSession::closed_error() const {
  SharedSessionError error = terminal_error();
  if (!error) error = SftpSessionError::client_dropped();
  return SftpError::not_sent(std::move(error));
}

SftpError SftpSession::unexpected_reply_error(const char* request_name, const SftpReply& reply) {
  if (const auto* status = std::get_if<reply::Status>(&reply); status != nullptr && status->code != 0) {
    return SftpError::status(status->code, status->message);
  }
  const SharedSessionError error =
      fail(SftpSessionError::protocol_violation(fmt::format("{} reply to {}", sftp_reply_name(reply), request_name)));
  return SftpError::session(error);
}

std::deque<SharedPacket> SftpSession::take_queued_packets() {
  std::lock_guard lock(mutex_);
  std::deque<SharedPacket> out;
  out.swap(outgoing_);
  return out;
}

std::optional<Bytes> SftpSession::take_pooled_buffer() {
  std::lock_guard lock(mutex_);
  if (pool_.empty()) return std::nullopt;
  Bytes buffer = std::move(pool_.back());
  pool_.pop_back();
  return buffer;
}

void SftpSession::return_pooled_buffer(SharedPacket packet) {
  if (!packet || packet.use_count() != 1) return;
  std::lock_guard lock(mutex_);
  if (terminal_ || pool_.size() >= write_depth_) return;
  packet->clear();
  pool_.push_back(std::move(*packet));
}

asio::awaitable<SlotSemaphore::Permit> SftpSession::acquire_from(SlotSemaphore& semaphore, std::size_t count) {
  try {
    auto acquiring = semaphore.acquire(count);
    co_return co_await std::move(acquiring);
  } catch (const base::Error& e) {
    if (!async::is_closed(e)) throw;
  }
  throw closed_error();
}

asio::awaitable<SlotSemaphore::Permit> SftpSession::acquire_request_slot() { return acquire_from(request_slots_, 1); }

asio::awaitable<SlotSemaphore::Permit> SftpSession::acquire_bytes(std::uint32_t count) {
  return acquire_from(byte_budget_, count);
}

asio::awaitable<SlotSemaphore::Permit> SftpSession::acquire_handle_slot() { return acquire_from(handle_slots_, 1); }

asio::awaitable<SftpReply> SftpSession::request(Bytes packet) {
  if (packet.size() > limits_.max_packet_len) {
    throw SftpError::invalid_request("request exceeds the packet size the server accepts");
  }
  auto acquiring = acquire_request_slot();
  SlotSemaphore::Permit slot = co_await std::move(acquiring);
  const auto executor = co_await asio::this_coro::executor;
  SftpReplyQueue queue(executor, 1);
  SftpWaiter waiter;
  waiter.channel = queue.channel();
  waiter.request_slot = std::move(slot);
  send_request(std::move(packet), std::move(waiter));
  auto receiving = queue.receive();
  SftpReplyMessage message = co_await std::move(receiving);
  if (message.error) throw std::move(*message.error);
  co_return std::move(*message.reply);
}

asio::awaitable<void> SftpSession::status_request(Bytes packet, const char* name) {
  auto requesting = request(std::move(packet));
  const SftpReply reply = co_await std::move(requesting);
  if (const auto* status = std::get_if<reply::Status>(&reply); status != nullptr && status->code == 0) co_return;
  throw unexpected_reply_error(name, reply);
}

asio::awaitable<SftpAttrs> SftpSession::attrs_request(std::uint8_t type, ByteView path, const char* name) {
  Bytes packet = sftp_new_packet(type);
  sftp_put_string(packet, path);
  auto requesting = request(sftp_finish_packet(std::move(packet)));
  const SftpReply reply = co_await std::move(requesting);
  if (const auto* attrs = std::get_if<reply::Attrs>(&reply)) co_return attrs->attrs;
  throw unexpected_reply_error(name, reply);
}

void SftpSession::background_close(std::shared_ptr<const Bytes> handle, SlotSemaphore::Permit handle_permit) {
  asio::co_spawn(executor_, close_task(shared_from_this(), std::move(handle), std::move(handle_permit)),
                 asio::detached);
}

asio::awaitable<void> SftpSession::close_task(std::shared_ptr<SftpSession> session,
                                              std::shared_ptr<const Bytes> handle,
                                              SlotSemaphore::Permit handle_permit) {
  Bytes packet = sftp_new_packet(packet_type::close);
  sftp_put_string(packet, ByteView(*handle));
  packet = sftp_finish_packet(std::move(packet));
  if (packet.size() > session->limits_.max_packet_len) co_return;
  try {
    auto requesting = session->request(std::move(packet));
    co_await std::move(requesting);
  } catch (const std::exception&) {
    // The outcome of a background close is not reported anywhere.
  }
  handle_permit.release();
}

asio::awaitable<void> SftpSession::reader_task(std::shared_ptr<SftpSession> session,
                                               std::shared_ptr<SftpTransport> transport, std::size_t reserve) {
  SftpFrameReader reader(*transport, reserve);
  SharedSessionError failure;
  try {
    for (;;) {
      if (session->failed()) co_return;
      auto reading = reader.next(session->client_max_packet_);
      std::shared_ptr<const Bytes> packet = co_await std::move(reading);
      if (auto violation = session->dispatch_reply(std::move(packet))) {
        failure = SftpSessionError::protocol_violation(std::move(*violation));
        break;
      }
    }
  } catch (const SftpError& e) {
    failure = e.session_error() ? e.session_error() : SftpSessionError::transport(e.message());
  } catch (const std::exception& e) {
    failure = SftpSessionError::transport(e.what());
  }
  session->fail(std::move(failure));
}

asio::awaitable<void> SftpSession::writer_task(std::shared_ptr<SftpSession> session,
                                               std::shared_ptr<SftpTransport> transport) {
  constexpr std::size_t buffer_size = 8192;
  Bytes buffer;
  buffer.reserve(buffer_size);
  try {
    for (;;) {
      std::deque<SharedPacket> batch;
      {
        std::lock_guard lock(session->mutex_);
        if (session->terminal_) co_return;
        batch.swap(session->outgoing_);
      }
      if (batch.empty()) {
        // Nothing more is ready: push out what is buffered, then sleep.
        if (!buffer.empty()) {
          auto writing = transport->write(buffer);
          co_await std::move(writing);
          buffer.clear();
        }
        try {
          auto waking = session->writer_wake_->async_receive(asio::use_awaitable);
          co_await std::move(waking);
        } catch (const boost::system::system_error&) {
          co_return;  // the session failed
        }
        continue;
      }
      for (SharedPacket& packet : batch) {
        if (buffer.size() + packet->size() > buffer_size && !buffer.empty()) {
          auto writing = transport->write(buffer);
          co_await std::move(writing);
          buffer.clear();
        }
        if (packet->size() >= buffer_size) {
          auto writing = transport->write(*packet);
          co_await std::move(writing);
        } else {
          buffer.insert(buffer.end(), packet->begin(), packet->end());
        }
        packet.reset();
      }
    }
  } catch (const std::exception& e) {
    session->fail(SftpSessionError::transport(e.what()));
  }
}

}  // namespace fernquill::sftp
