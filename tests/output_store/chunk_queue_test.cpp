#include "output_store/chunk_queue.h"

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/error.h"
#include "harness.h"

namespace fernquill::output_store {
namespace {

using boost::asio::awaitable;

TEST(ChunkQueue, SenderWaitsWhenFullAndReceiverDrainsAfterTheLastSenderIsGone) {
  boost::asio::io_context io;
  auto queue = make_chunk_queue(io.get_executor(), 4);
  int sent = 0;
  boost::asio::co_spawn(
      io,
      [](ChunkSender sender, int& count) -> awaitable<void> {
        for (int i = 0; i < 10; ++i) {
          OutputChunk chunk{static_cast<std::uint8_t>(i % 2), std::to_string(i)};
          co_await sender.send(std::move(chunk));
          ++count;
        }
      }(std::move(queue.sender), sent),
      boost::asio::detached);
  io.poll();
  EXPECT_EQ(sent, 4) << "the fifth send waits for room";

  const auto received = test::run(io, [](ChunkReceiver r) -> awaitable<std::vector<std::string>> {
    std::vector<std::string> all;
    while (auto chunk = co_await r.receive()) all.push_back(std::to_string(chunk->stream) + chunk->bytes);
    co_return all;
  }(std::move(queue.receiver)));
  EXPECT_EQ(received, (std::vector<std::string>{"00", "11", "02", "13", "04", "15", "06", "17", "08", "19"}));
  EXPECT_EQ(sent, 10);
}

TEST(ChunkQueue, EndsWhenTheLastSenderLeavesAFullQueue) {
  boost::asio::io_context io;
  auto queue = make_chunk_queue(io.get_executor(), 2);
  {
    ChunkSender copy = queue.sender;
    test::run(io, copy.send(OutputChunk{0, "a"}));
    test::run(io, queue.sender.send(OutputChunk{0, "b"}));
    queue.sender.reset();
  }
  int count = 0;
  test::run(io, [](ChunkReceiver& r, int& n) -> awaitable<void> {
    while (co_await r.receive()) ++n;
  }(queue.receiver, count));
  EXPECT_EQ(count, 2);
}

TEST(ChunkQueue, SendFailsOnceTheReceiverIsGone) {
  boost::asio::io_context io;
  auto queue = make_chunk_queue(io.get_executor(), 1);
  { ChunkReceiver gone = std::move(queue.receiver); }
  try {
    test::run(io, queue.sender.send(OutputChunk{0, "x"}));
    FAIL() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "the output store stopped receiving");
  }
}

}  // namespace
}  // namespace fernquill::output_store
