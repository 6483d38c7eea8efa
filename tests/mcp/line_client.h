#pragma once

// The client side of the line transport for tests: a pipe pair to a server
// coroutine, with line writes and reads bounded in time.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/timeout.h"
#include "mcp/byte_stream.h"
#include "mcp/json_rpc.h"

namespace fernquill::mcp::test {

using Descriptor = boost::asio::posix::stream_descriptor;

struct PipePair {
  std::shared_ptr<ByteStream> server;
  Descriptor client_out;  // the client writes here
  Descriptor client_in;   // the client reads here
};

inline PipePair make_pipes(boost::asio::io_context& io) {
  int to_server[2];
  int to_client[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(to_client, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return PipePair{std::make_shared<AsioByteStream<Descriptor>>(Descriptor(io, to_server[0]), Descriptor(io, to_client[1])),
                  Descriptor(io, to_server[1]), Descriptor(io, to_client[0])};
}

class LineClient {
 public:
  LineClient(Descriptor out, Descriptor in) : out_(std::move(out)), in_(std::move(in)) {}

  boost::asio::awaitable<void> send_text(std::string_view line) {
    std::string text(line);
    text += '\n';
    co_await boost::asio::async_write(out_, boost::asio::buffer(text), boost::asio::use_awaitable);
  }
  // Callers pass named values: GCC 12 mishandles temporaries inside co_await
  // expressions.
  boost::asio::awaitable<void> send(const Json& message) {
    std::string text = message.dump();
    co_await send_text(text);
  }
  // The next line from the server, parsed; fails after 10 seconds.
  boost::asio::awaitable<Json> receive() {
    auto op = read_line();
    auto bounded = async::with_timeout(std::move(op), std::chrono::seconds(10));
    std::string line = co_await std::move(bounded);
    co_return Json::parse(line);
  }
  // Whether the server closed its side (end of stream) within the time.
  boost::asio::awaitable<bool> closed_by_server() {
    auto op = read_line();
    auto bounded = async::with_timeout(std::move(op), std::chrono::seconds(10));
    std::string line = co_await std::move(bounded);
    co_return line.empty() && eof_;
  }
  void close_output() {
    // A socket shared by both directions ends its sending side only.
    if (out_.is_open()) ::shutdown(out_.native_handle(), SHUT_WR);
    boost::system::error_code ignored;
    out_.close(ignored);
  }

 private:
  boost::asio::awaitable<std::string> read_line() {
    auto [ec, n] = co_await boost::asio::async_read_until(in_, buffer_, '\n',
                                                          boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      eof_ = true;
      co_return std::string();
    }
    std::string line(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(n) - 1);
    buffer_.consume(n);
    co_return line;
  }

  Descriptor out_;
  Descriptor in_;
  boost::asio::streambuf buffer_;
  bool eof_ = false;
};

}  // namespace fernquill::mcp::test
