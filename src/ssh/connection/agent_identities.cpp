#include "ssh/connection/agent_identities.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace fernquill::ssh {
namespace {

constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr int kAgentTimeoutMs = 5000;

bool io_all(int fd, void* data, std::size_t size, bool writing) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    pollfd entry{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    if (::poll(&entry, 1, kAgentTimeoutMs) <= 0) return false;
    const ssize_t n = writing ? ::write(fd, bytes, size) : ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t read_u32(const std::array<std::uint8_t, 4>& b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

std::optional<std::size_t> agent_identity_count(const std::string& socket_path) {
  sockaddr_un address{};
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return std::nullopt;

  std::array<std::uint8_t, 5> request{0, 0, 0, 1, kRequestIdentities};
  if (!io_all(fd.get(), request.data(), request.size(), true)) return std::nullopt;
  std::array<std::uint8_t, 4> length{};
  if (!io_all(fd.get(), length.data(), length.size(), false)) return std::nullopt;
  if (read_u32(length) < 5) return std::nullopt;
  std::uint8_t type = 0;
  std::array<std::uint8_t, 4> count{};
  if (!io_all(fd.get(), &type, 1, false) || type != kIdentitiesAnswer) return std::nullopt;
  if (!io_all(fd.get(), count.data(), count.size(), false)) return std::nullopt;
  return read_u32(count);
}

}  // namespace fernquill::ssh
