#pragma once

// Builds byte streams for the file-agent tests: what a scripted agent writes
// on its standard output, or what a request is expected to look like.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "file-agent/agent_fields.h"

namespace fernquill::file_agent::test {

class ByteScript {
 public:
  ByteScript& raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteScript& u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  ByteScript& u16(std::uint16_t value) {
    agent_put_u16(bytes_, value);
    return *this;
  }
  ByteScript& u32(std::uint32_t value) {
    agent_put_u32(bytes_, value);
    return *this;
  }
  ByteScript& u64(std::uint64_t value) {
    agent_put_u64(bytes_, value);
    return *this;
  }
  // A u32 length and the bytes.
  ByteScript& text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    return raw(value);
  }
  ByteScript& bytes(const Bytes& value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  ByteScript& repeat(std::uint8_t value, std::size_t count) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }

  ByteScript& magic() { return raw("QLAG"); }
  ByteScript& frame(std::uint8_t kind, std::uint32_t id, const Bytes& payload) {
    u32(static_cast<std::uint32_t>(payload.size() + 5));
    u8(kind);
    u32(id);
    return bytes(payload);
  }
  // The agent's HELLO: version 2, all features, no time limit.
  ByteScript& hello() { return frame(1, 0, ByteScript().u16(2).u32(0x37ff).u32(0).take()); }

  const Bytes& get() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace fernquill::file_agent::test
