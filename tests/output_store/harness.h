#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "output_store/chunk_queue.h"
#include "output_store/output_storage.h"
#include "output_store/output_writer.h"

namespace fernquill::output_store::test {

using boost::asio::awaitable;

template <typename T>
T run(boost::asio::io_context& io, awaitable<T> op) {
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(boost::asio::io_context& io, awaitable<void> op) {
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) { error = e; });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
}

// Feeds the chunks through a queue into a writer and returns its summary.
inline StoredOutput store_chunks(std::shared_ptr<OutputStorage> storage, std::uint64_t memory_limit,
                                 bool store_enabled, std::vector<OutputChunk> chunks) {
  boost::asio::io_context io;
  auto queue = make_chunk_queue(io.get_executor());
  boost::asio::co_spawn(
      io,
      [](ChunkSender sender, std::vector<OutputChunk> all) -> awaitable<void> {
        for (auto& chunk : all) co_await sender.send(std::move(chunk));
      }(std::move(queue.sender), std::move(chunks)),
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  return run(io, output_store_writer(std::move(queue.receiver), memory_limit, store_enabled, storage));
}

inline OutputChunk out(std::string bytes) { return OutputChunk{0, std::move(bytes)}; }
inline OutputChunk err(std::string bytes) { return OutputChunk{1, std::move(bytes)}; }

}  // namespace fernquill::output_store::test
