#pragma once

// One SFTP version 3 conversation over a transport. Many requests travel at
// once: a writer task drains a queue of finished packets into the transport,
// a reader task reads replies and hands each to the waiter of its request id,
// and three budgets bound the requests in flight, the bytes of file data in
// flight and the open handles. The first failure ends the session for good:
// every pending request gets it, every later one is refused with it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "sftp/sftp_errors.h"
#include "sftp/sftp_packet.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_transport.h"
#include "sftp/slot_semaphore.h"

namespace fernquill::sftp {

// A reply routed to a waiter, or the error that failed its session.
struct SftpReplyMessage {
  std::uint64_t seq = 0;
  std::optional<SftpReply> reply;
  std::optional<SftpError> error;
};

using SftpReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, SftpReplyMessage)>;

// The receiving side of replies: one request's slot or a pipelined
// transfer's queue. Dropping it tells the session nobody listens any more.
class SftpReplyQueue {
 public:
  SftpReplyQueue(const boost::asio::any_io_executor& executor, std::size_t capacity);
  ~SftpReplyQueue();
  SftpReplyQueue(const SftpReplyQueue&) = delete;
  SftpReplyQueue& operator=(const SftpReplyQueue&) = delete;

  const std::shared_ptr<SftpReplyChannel>& channel() const noexcept { return channel_; }
  boost::asio::awaitable<SftpReplyMessage> receive();
  std::optional<SftpReplyMessage> try_receive();

 private:
  std::shared_ptr<SftpReplyChannel> channel_;
};

// What a reply is delivered to, with the budget its request holds until the
// reply has been routed.
struct SftpWaiter {
  std::shared_ptr<SftpReplyChannel> channel;
  std::uint64_t seq = 0;
  SlotSemaphore::Permit request_slot;
  SlotSemaphore::Permit bytes;
};

class SftpSession : public std::enable_shared_from_this<SftpSession> {
 public:
  // A live session over `transport`, whose INIT/VERSION exchange is done.
  // Call start() to run its reader and writer.
  SftpSession(std::shared_ptr<SftpTransport> transport, const SftpClientLimits& client, SftpLimits limits,
              std::optional<SftpServerLimits> server_limits, SftpServerExtensions extensions);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // Starts the reader and writer tasks on the transport's executor. Without
  // it, queued packets stay queued (tests drive dispatch by hand).
  void start();

  const SftpLimits& limits() const noexcept { return limits_; }
  const std::optional<SftpServerLimits>& server_limits() const noexcept { return server_limits_; }
  const SftpServerExtensions& extensions() const noexcept { return extensions_; }
  std::size_t write_depth() const noexcept { return write_depth_; }
  boost::asio::any_io_executor executor() const { return executor_; }

  SlotSemaphore& request_slots() noexcept { return request_slots_; }
  SlotSemaphore& byte_budget() noexcept { return byte_budget_; }
  SlotSemaphore& handle_slots() noexcept { return handle_slots_; }

  // The terminal error, or null while the session is usable.
  SharedSessionError terminal_error() const;
  bool failed() const { return terminal_error() != nullptr; }

  // The id for the next request (unique among pending ones). Test hook:
  // set_next_request_id positions the counter.
  std::uint32_t next_request_id();
  void set_next_request_id(std::uint32_t id);
  std::size_t pending_count() const;

  // Registers `waiter` under a fresh id written into `packet` and queues
  // the packet for the writer; returns the queued packet. Throws NotSent
  // with the terminal error once the session has failed.
  SharedPacket send_request(Bytes packet, SftpWaiter waiter);
  // Routes one received packet; a protocol-violation text when it cannot.
  std::optional<std::string> dispatch_reply(std::shared_ptr<const Bytes> packet);
  // Fails the session (the first failure wins) and returns the standing error.
  SharedSessionError fail(SharedSessionError error);
  // NotSent with the terminal error, or with ClientDropped when there is none.
  SftpError closed_error() const;
  // The error for a reply that is not the expected success; a reply other
  // than a failing STATUS also fails the session.
  SftpError unexpected_reply_error(const char* request, const SftpReply& reply);

  // Packets queued and not yet taken by the writer (for tests).
  std::deque<SharedPacket> take_queued_packets();

  // Buffer pool of the pipelined write.
  std::optional<Bytes> take_pooled_buffer();
  void return_pooled_buffer(SharedPacket packet);

  // Request services.
  boost::asio::awaitable<SlotSemaphore::Permit> acquire_request_slot();
  boost::asio::awaitable<SlotSemaphore::Permit> acquire_bytes(std::uint32_t count);
  boost::asio::awaitable<SlotSemaphore::Permit> acquire_handle_slot();
  // Sends a finished packet and awaits its reply. A packet larger than the
  // server accepts is refused (InvalidRequest) without taking a slot.
  boost::asio::awaitable<SftpReply> request(Bytes packet);
  // A request answered by STATUS 0 only.
  boost::asio::awaitable<void> status_request(Bytes packet, const char* name);
  // A stat-like request answered by ATTRS.
  boost::asio::awaitable<SftpAttrs> attrs_request(std::uint8_t type, ByteView path, const char* name);

  // Closes `handle` from a background task, discarding the outcome; the
  // permit is returned once that CLOSE is over.
  void background_close(std::shared_ptr<const Bytes> handle, SlotSemaphore::Permit handle_permit);

 private:
  static boost::asio::awaitable<void> reader_task(std::shared_ptr<SftpSession> session,
                                                  std::shared_ptr<SftpTransport> transport, std::size_t reserve);
  static boost::asio::awaitable<void> writer_task(std::shared_ptr<SftpSession> session,
                                                  std::shared_ptr<SftpTransport> transport);
  static boost::asio::awaitable<void> close_task(std::shared_ptr<SftpSession> session,
                                                 std::shared_ptr<const Bytes> handle,
                                                 SlotSemaphore::Permit handle_permit);
  std::uint32_t next_request_id_locked();
  boost::asio::awaitable<SlotSemaphore::Permit> acquire_from(SlotSemaphore& semaphore, std::size_t count);

  using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  boost::asio::any_io_executor executor_;
  std::shared_ptr<SftpTransport> transport_;  // guarded by mutex_; let go when the session fails
  SftpLimits limits_;
  std::optional<SftpServerLimits> server_limits_;
  SftpServerExtensions extensions_;
  std::size_t reader_reserve_ = 0;
  std::uint32_t client_max_packet_ = 0;
  std::size_t write_depth_ = 0;
  SlotSemaphore request_slots_;
  SlotSemaphore byte_budget_;
  SlotSemaphore handle_slots_;
  std::shared_ptr<WakeChannel> writer_wake_;

  mutable std::mutex mutex_;
  std::unordered_map<std::uint32_t, SftpWaiter> pending_;
  SharedSessionError terminal_;
  std::uint32_t next_id_ = 1;
  std::vector<Bytes> pool_;
  std::deque<SharedPacket> outgoing_;
};

}  // namespace fernquill::sftp
