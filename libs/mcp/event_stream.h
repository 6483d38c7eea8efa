#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "async/cancellation.h"
#include "mcp/http_exchange.h"
#include "mcp/message_sink.h"

namespace fernquill::mcp {

// One server-sent event stream: producers push events, the HTTP connection
// pulls them as chunks. The queue is bounded, so a client that does not read
// holds its producers back instead of growing memory. The stream starts with
// the reconnection hint and sends a keep-alive comment whenever it was quiet
// for the keep-alive period.
class EventStream final : public ChunkSource, public std::enable_shared_from_this<EventStream> {
 public:
  static constexpr std::size_t capacity = 64;

  // `service_cancellation` ends the stream when the service stops.
  static std::shared_ptr<EventStream> create(boost::asio::any_io_executor executor,
                                             std::chrono::steady_clock::duration keep_alive,
                                             std::chrono::milliseconds retry,
                                             async::CancellationToken service_cancellation);
  ~EventStream() override;

  // Queues one event with `data` (a single line); throws base::Error when the
  // stream has ended or was abandoned.
  boost::asio::awaitable<void> push_message(std::string data);
  // Queues the end of the stream: the connection sends what is queued, then
  // ends the answer.
  boost::asio::awaitable<void> push_end();
  // Ends the stream at once; what is still queued is dropped.
  void terminate();
  // Called once when the connection abandons the stream.
  void on_abandon(std::function<void()> callback);

  boost::asio::awaitable<std::optional<std::string>> next() override;
  void abandon() override;

  bool ended() const noexcept { return ended_.is_cancelled(); }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<std::string>)>;

  EventStream(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration keep_alive,
              std::chrono::milliseconds retry, async::CancellationToken service_cancellation);
  static boost::asio::awaitable<void> keep_alive_loop(std::weak_ptr<EventStream> weak,
                                                      std::chrono::steady_clock::duration period,
                                                      async::CancellationToken ended);
  boost::asio::awaitable<std::shared_ptr<std::string>> receive();

  Channel channel_;
  std::chrono::milliseconds retry_;
  async::CancellationToken service_cancellation_;
  async::CancellationSource ended_;
  std::atomic<std::int64_t> last_activity_;
  bool primed_ = false;
  std::mutex mutex_;
  std::function<void()> abandon_callback_;
};

// A MessageSink that writes each message as one event of a stream.
class EventStreamSink final : public MessageSink {
 public:
  explicit EventStreamSink(std::shared_ptr<EventStream> stream) : stream_(std::move(stream)) {}
  boost::asio::awaitable<void> send(const Json& message) override;

 private:
  std::shared_ptr<EventStream> stream_;
};

}  // namespace fernquill::mcp
