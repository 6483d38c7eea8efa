#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/error.h"

namespace fernquill::mcp {

// A two-way byte stream for the line transport: standard input and output,
// a pipe pair, or a socket.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is there (at least one byte); 0 at the end of the stream.
  virtual boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) = 0;
  virtual boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) = 0;
  virtual void close() = 0;
};

// A ByteStream over Asio stream objects: one for reading and one for writing
// (they may be the same object, as for a socket).
template <typename ReadStream, typename WriteStream = ReadStream>
class AsioByteStream final : public ByteStream {
 public:
  AsioByteStream(ReadStream reader, WriteStream writer) : reader_(std::move(reader)), writer_(std::move(writer)) {}

  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await reader_.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) co_return 0;
    if (ec) throw base::Error::from_error_code(ec);
    co_return n;
  }

  boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
    auto [ec, n] = co_await boost::asio::async_write(writer_, buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)n;
    if (ec) throw base::Error::from_error_code(ec);
  }

  void close() override {
    boost::system::error_code ignored;
    reader_.close(ignored);
    writer_.close(ignored);
  }

 private:
  ReadStream reader_;
  WriteStream writer_;
};

template <typename Socket>
class AsioSocketStream final : public ByteStream {
 public:
  explicit AsioSocketStream(Socket socket) : socket_(std::move(socket)) {}

  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) co_return 0;
    if (ec) throw base::Error::from_error_code(ec);
    co_return n;
  }

  boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
    auto [ec, n] = co_await boost::asio::async_write(socket_, buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)n;
    if (ec) throw base::Error::from_error_code(ec);
  }

  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  Socket socket_;
};

}  // namespace fernquill::mcp
