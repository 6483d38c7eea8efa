#pragma once

// The data stream of an SSH session channel as an SFTP transport; every
// channel call runs on the SSH session's strand.

#include <atomic>
#include <memory>

#include "sftp/sftp_transport.h"
#include "ssh/channel/native_channel.h"

namespace fernquill::sftp {

class SftpChannelTransport : public SftpTransport {
 public:
  SftpChannelTransport(std::shared_ptr<ssh::NativeSession> session, std::shared_ptr<ssh::NativeChannel> channel);
  ~SftpChannelTransport() override;

  boost::asio::any_io_executor executor() override;
  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::uint8_t> data) override;
  void stop() override;

 private:
  std::shared_ptr<ssh::NativeSession> session_;
  std::shared_ptr<ssh::NativeChannel> channel_;
  std::atomic<bool> stopped_{false};
};

}  // namespace fernquill::sftp
