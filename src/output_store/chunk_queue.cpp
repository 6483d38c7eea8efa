#include "output_store/chunk_queue.h"

#include <atomic>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"

namespace fernquill::output_store {
namespace detail {

using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, OutputChunk)>;

// The channel carries chunks, and an end-of-file marker once the last sender
// is gone. When the channel is full at that moment the marker cannot be
// queued; the flag then tells the receiver to end once it has drained.
struct ChunkQueueState {
  ChunkQueueState(boost::asio::any_io_executor executor, std::size_t capacity) : channel(executor, capacity) {}
  Channel channel;
  std::atomic<bool> senders_gone{false};
};

struct SenderLife {
  explicit SenderLife(std::shared_ptr<ChunkQueueState> s) : state(std::move(s)) {}
  ~SenderLife() {
    const auto eof = boost::asio::error::make_error_code(boost::asio::error::eof);
    if (state->channel.try_send(eof, OutputChunk{})) return;
    state->senders_gone.store(true);
    // The receiver may have drained and started waiting in between.
    (void)state->channel.try_send(eof, OutputChunk{});
  }
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  std::shared_ptr<ChunkQueueState> state;
};

}  // namespace detail

boost::asio::awaitable<void> ChunkSender::send(OutputChunk chunk) const {
  auto state = state_;
  if (!state) throw base::Error("the output store stopped receiving");
  // No structured bindings over co_await results: GCC 12 mishandles them.
  const std::tuple<boost::system::error_code> sent = co_await state->channel.async_send(
      boost::system::error_code{}, std::move(chunk), boost::asio::as_tuple(boost::asio::use_awaitable));
  const boost::system::error_code ec = std::get<0>(sent);
  if (ec == boost::asio::experimental::error::channel_closed) {
    throw base::Error("the output store stopped receiving");
  }
  if (ec) throw base::Error::from_error_code(ec);
}

void ChunkSender::reset() noexcept {
  life_.reset();
  state_.reset();
}

ChunkReceiver::~ChunkReceiver() {
  if (state_) state_->channel.close();
}

boost::asio::awaitable<std::optional<OutputChunk>> ChunkReceiver::receive() {
  auto state = state_;
  if (!state) co_return std::nullopt;
  std::optional<OutputChunk> taken;
  bool ended = false;
  const bool got = state->channel.try_receive([&](boost::system::error_code ec, OutputChunk chunk) {
    if (ec) {
      ended = true;
    } else {
      taken = std::move(chunk);
    }
  });
  if (got) {
    if (ended) co_return std::nullopt;
    co_return taken;
  }
  if (state->senders_gone.load()) co_return std::nullopt;
  std::tuple<boost::system::error_code, OutputChunk> received =
      co_await state->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (std::get<0>(received)) co_return std::nullopt;
  co_return std::optional<OutputChunk>(std::move(std::get<1>(received)));
}

ChunkQueue make_chunk_queue(boost::asio::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<detail::ChunkQueueState>(std::move(executor), capacity);
  ChunkQueue queue;
  queue.sender.state_ = state;
  queue.sender.life_ = std::make_shared<detail::SenderLife>(state);
  queue.receiver.state_ = state;
  return queue;
}

}  // namespace fernquill::output_store
