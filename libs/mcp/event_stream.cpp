#include "mcp/event_stream.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/errors.h"
#include "async/timeout.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

using boost::asio::awaitable;

namespace {

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

base::Error stream_gone() { return base::Error(std::string(texts::connection_closed)); }

}  // namespace

EventStream::EventStream(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration,
                         std::chrono::milliseconds retry, async::CancellationToken service_cancellation)
    : channel_(executor, capacity),
      retry_(retry),
      service_cancellation_(std::move(service_cancellation)),
      last_activity_(now_ticks()) {}

std::shared_ptr<EventStream> EventStream::create(boost::asio::any_io_executor executor,
                                                 std::chrono::steady_clock::duration keep_alive,
                                                 std::chrono::milliseconds retry,
                                                 async::CancellationToken service_cancellation) {
  std::shared_ptr<EventStream> stream(new EventStream(executor, keep_alive, retry, std::move(service_cancellation)));
  boost::asio::co_spawn(executor, keep_alive_loop(stream, keep_alive, stream->ended_.token()), boost::asio::detached);
  return stream;
}

EventStream::~EventStream() { ended_.cancel(); }

awaitable<void> EventStream::keep_alive_loop(std::weak_ptr<EventStream> weak, std::chrono::steady_clock::duration period,
                                             async::CancellationToken ended) {
  for (;;) {
    try {
      auto wait = async::sleep_for(period);
      co_await async::with_cancellation(std::move(wait), ended);
    } catch (const std::exception&) {
      co_return;  // the stream ended
    }
    auto stream = weak.lock();
    if (!stream || stream->ended()) co_return;
    const auto quiet = std::chrono::steady_clock::duration(now_ticks() - stream->last_activity_.load());
    if (quiet >= period) {
      // Dropped when the queue is full: the client is then not idle anyway.
      stream->channel_.try_send(boost::system::error_code{}, std::make_shared<std::string>(texts::sse_keep_alive));
    }
  }
}

awaitable<void> EventStream::push_message(std::string data) {
  if (ended()) throw stream_gone();
  auto event = std::make_shared<std::string>(fmt::format(fmt::runtime(texts::sse_message), data));
  auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::move(event),
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) throw stream_gone();
}

awaitable<void> EventStream::push_end() {
  if (ended()) co_return;
  std::shared_ptr<std::string> end_marker;
  auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::move(end_marker),
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
}

void EventStream::terminate() {
  ended_.cancel();
  channel_.close();
}

void EventStream::on_abandon(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  abandon_callback_ = std::move(callback);
}

void EventStream::abandon() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    callback = std::move(abandon_callback_);
    abandon_callback_ = nullptr;
  }
  terminate();
  if (callback) callback();
}

awaitable<std::shared_ptr<std::string>> EventStream::receive() {
  auto [ec, event] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return nullptr;
  if (!event) co_return nullptr;
  co_return std::move(event);
}

awaitable<std::optional<std::string>> EventStream::next() {
  if (!primed_) {
    primed_ = true;
    co_return fmt::format(fmt::runtime(texts::sse_retry), retry_.count());
  }
  if (ended()) co_return std::nullopt;
  std::shared_ptr<std::string> event;
  try {
    auto op = receive();
    event = co_await async::with_cancellation(std::move(op), service_cancellation_);
  } catch (const std::exception&) {
    event = nullptr;  // the service stops
  }
  if (!event) {
    ended_.cancel();
    co_return std::nullopt;
  }
  last_activity_ = now_ticks();
  co_return std::move(*event);
}

awaitable<void> EventStreamSink::send(const Json& message) {
  std::string data = serialize(message);
  co_await stream_->push_message(std::move(data));
}

}  // namespace fernquill::mcp
