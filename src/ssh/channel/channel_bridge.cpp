#include "ssh/channel/channel_bridge.h"

#include <array>

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/error.h"

namespace fernquill::ssh {
namespace {

using Socket = asio::local::stream_protocol::socket;
constexpr std::size_t kBufferSize = 32 * 1024;

asio::awaitable<void> channel_to_socket(NativeChannel& channel, Socket& socket) {
  std::array<char, kBufferSize> buffer{};
  for (;;) {
    const std::size_t n = co_await channel.read_stream(buffer);
    if (n == 0) break;
    co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::use_awaitable);
  }
  boost::system::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
}

asio::awaitable<void> socket_to_channel(NativeChannel& channel, Socket& socket) {
  std::array<char, kBufferSize> buffer{};
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) break;
    co_await channel.write(std::span<const char>(buffer.data(), n));
  }
  co_await channel.send_eof();
}

asio::awaitable<void> pump(std::shared_ptr<NativeSession> session, std::unique_ptr<NativeChannel> channel,
                           std::shared_ptr<Socket> socket, std::shared_ptr<void> keep_alive) {
  using namespace asio::experimental::awaitable_operators;
  try {
    auto down = channel_to_socket(*channel, *socket);
    auto up = socket_to_channel(*channel, *socket);
    auto both = std::move(down) && std::move(up);
    co_await std::move(both);
  } catch (const std::exception&) {
    // Either side ended abruptly; closing both ends tells the other.
  }
  boost::system::error_code ignored;
  socket->close(ignored);
  co_await channel->close();
  (void)session;
  (void)keep_alive;
}

}  // namespace

base::UniqueFd bridge_channel(std::shared_ptr<NativeSession> session, std::unique_ptr<NativeChannel> channel,
                              std::shared_ptr<void> keep_alive) {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw base::Error::from_errno(errno);
  base::UniqueFd outer(fds[0]);
  auto inner = std::make_shared<Socket>(session->strand(), asio::local::stream_protocol(), fds[1]);
  auto pumping = pump(session, std::move(channel), inner, std::move(keep_alive));
  asio::co_spawn(session->strand(), std::move(pumping), asio::detached);
  return outer;
}

}  // namespace fernquill::ssh
