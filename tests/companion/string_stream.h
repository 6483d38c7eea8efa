#pragma once

// A ByteStream over fixed input that records what is written, for the line
// reader and handshake tests.

#include <cstring>
#include <string>

#include "mcp/byte_stream.h"

namespace fernquill::test {

class StringStream final : public mcp::ByteStream {
 public:
  explicit StringStream(std::string input) : input_(std::move(input)) {}

  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
    const std::size_t n = std::min(buffer.size(), input_.size() - position_);
    std::memcpy(buffer.data(), input_.data() + position_, n);
    position_ += n;
    co_return n;
  }
  boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
    written_.append(static_cast<const char*>(buffer.data()), buffer.size());
    co_return;
  }
  void close() override {}

  std::string rest() const { return input_.substr(position_); }
  const std::string& written() const { return written_; }

 private:
  std::string input_;
  std::size_t position_ = 0;
  std::string written_;
};

}  // namespace fernquill::test
