#include "sftp/sftp_frame_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "sftp/sftp_errors.h"

namespace fernquill::sftp {

namespace asio = boost::asio;

SftpFrameReader::SftpFrameReader(SftpTransport& transport, std::size_t reserve)
    : transport_(transport), buffer_(std::max<std::size_t>(reserve, 65536)) {}

asio::awaitable<void> SftpFrameReader::fill() {
  if (begin_ == end_) {
    begin_ = 0;
    end_ = 0;
  }
  std::size_t n = 0;
  try {
    auto reading = transport_.read_some(std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
    n = co_await std::move(reading);
  } catch (const SftpError&) {
    throw;
  } catch (const base::Error& e) {
    throw SftpError::session(SftpSessionError::transport(e.message()));
  } catch (const std::exception& e) {
    throw SftpError::session(SftpSessionError::transport(e.what()));
  }
  if (n == 0) throw SftpError::session(SftpSessionError::transport("early eof"));
  end_ += n;
}

asio::awaitable<std::shared_ptr<const Bytes>> SftpFrameReader::next(std::uint32_t limit) {
  // Keep room for at least the length field at the end of the buffer.
  if (buffer_.size() - begin_ < 4) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < 4) {
    auto filling = fill();
    co_await std::move(filling);
  }
  const std::uint8_t* head = buffer_.data() + begin_;
  const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (length == 0 || length > limit) {
    throw SftpError::session(
        SftpSessionError::protocol_violation(fmt::format("packet length {} is outside 1..={}", length, limit)));
  }
  begin_ += 4;
  auto packet = std::make_shared<Bytes>();
  packet->reserve(length);
  for (;;) {
    const std::size_t take = std::min<std::size_t>(end_ - begin_, length - packet->size());
    packet->insert(packet->end(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                   buffer_.begin() + static_cast<std::ptrdiff_t>(begin_ + take));
    begin_ += take;
    if (packet->size() == length) break;
    begin_ = 0;
    end_ = 0;
    auto filling = fill();
    co_await std::move(filling);
  }
  co_return packet;
}

}  // namespace fernquill::sftp
