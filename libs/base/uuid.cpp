#include "base/uuid.h"

#include <cerrno>

#include <sys/random.h>

#include "base/error.h"
#include "base/hex.h"

namespace fernquill::base {

void uuid_v4_mark(std::span<std::uint8_t, 16> bytes) noexcept {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
}

UuidBytes random_uuid_v4_bytes() {
  UuidBytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::wrap("the system random generator failed", Error::from_errno(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  uuid_v4_mark(bytes);
  return bytes;
}

std::string uuid_hyphenated(std::span<const std::uint8_t, 16> bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += lower_hex(bytes.subspan(i, 1));
  }
  return out;
}

std::string random_uuid_v4() { return uuid_hyphenated(random_uuid_v4_bytes()); }

std::string random_uuid_v4_simple() { return lower_hex(random_uuid_v4_bytes()); }

}  // namespace fernquill::base
