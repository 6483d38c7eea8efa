#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "output_store/output_chunk.h"

namespace fernquill::output_store {

namespace detail {
struct ChunkQueueState;
struct SenderLife;
}  // namespace detail

struct ChunkQueue;

// The queue between an execution's output pump and its store writer.
inline constexpr std::size_t chunk_queue_capacity = 32;

ChunkQueue make_chunk_queue(boost::asio::any_io_executor executor, std::size_t capacity = chunk_queue_capacity);

// The sending side of a bounded chunk queue. Copies share the queue; when
// the last copy is gone the queue ends for its receiver, after the chunks
// already in it.
class ChunkSender {
 public:
  ChunkSender() = default;
  // Waits while the queue is full; honours the awaiting coroutine's
  // cancellation. Throws base::Error "the output store stopped receiving" when
  // the receiver is gone. Pass a named chunk (std::move(chunk)): GCC 12
  // corrupts a braced temporary written inside the co_await expression.
  boost::asio::awaitable<void> send(OutputChunk chunk) const;
  explicit operator bool() const noexcept { return state_ != nullptr; }
  // Drops this copy (the queue ends when no copy is left).
  void reset() noexcept;

 private:
  friend ChunkQueue make_chunk_queue(boost::asio::any_io_executor executor, std::size_t capacity);
  std::shared_ptr<detail::ChunkQueueState> state_;
  std::shared_ptr<detail::SenderLife> life_;
};

// The receiving side; one per queue.
class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;
  ~ChunkReceiver();

  // The next chunk, or nothing once every sender is gone and the queue is
  // drained.
  boost::asio::awaitable<std::optional<OutputChunk>> receive();

 private:
  friend ChunkQueue make_chunk_queue(boost::asio::any_io_executor executor, std::size_t capacity);
  std::shared_ptr<detail::ChunkQueueState> state_;
};

struct ChunkQueue {
  ChunkSender sender;
  ChunkReceiver receiver;
};

}  // namespace fernquill::output_store
