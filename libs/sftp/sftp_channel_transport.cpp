#include "sftp/sftp_channel_transport.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/error.h"

namespace fernquill::sftp {

namespace asio = boost::asio;

namespace {
asio::awaitable<void> close_channel(std::shared_ptr<ssh::NativeChannel> channel) {
  auto closing = channel->close();
  co_await std::move(closing);
}
}  // namespace

SftpChannelTransport::SftpChannelTransport(std::shared_ptr<ssh::NativeSession> session,
                                           std::shared_ptr<ssh::NativeChannel> channel)
    : session_(std::move(session)), channel_(std::move(channel)) {}

SftpChannelTransport::~SftpChannelTransport() { stop(); }

asio::any_io_executor SftpChannelTransport::executor() { return session_->strand(); }

asio::awaitable<std::size_t> SftpChannelTransport::read_some(std::span<std::uint8_t> buffer) {
  if (stopped_.load()) co_return 0;
  auto reading = channel_->read_stream(std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()));
  co_return co_await std::move(reading);
}

asio::awaitable<void> SftpChannelTransport::write(std::span<const std::uint8_t> data) {
  if (stopped_.load()) throw base::Error("the SFTP channel was closed");
  auto writing = channel_->write(std::span<const char>(reinterpret_cast<const char*>(data.data()), data.size()));
  co_await std::move(writing);
}

void SftpChannelTransport::stop() {
  if (stopped_.exchange(true)) return;
  asio::co_spawn(session_->strand(), close_channel(channel_), asio::detached);
}

}  // namespace fernquill::sftp
