#pragma once

// A numeric socket address as route records carry it: an IPv4 address and
// port, or an IPv6 address (with an optional numeric zone index) and port.
// Host names are never accepted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace fernquill::routing {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  bool operator==(const Ipv4Address&) const = default;
};

struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t zone = 0;
  bool operator==(const Ipv6Address&) const = default;
};

struct SocketAddress {
  std::variant<Ipv4Address, Ipv6Address> address;
  std::uint16_t port = 0;

  bool is_ipv4() const noexcept { return std::holds_alternative<Ipv4Address>(address); }
  bool operator==(const SocketAddress&) const = default;
};

// Reads "a.b.c.d:port" or "[v6%zone]:port"; anything else fails with
// "invalid socket address syntax".
SocketAddress parse_socket_address(std::string_view text);

// The canonical text: dotted decimal for IPv4, the compressed form of
// RFC 5952 for IPv6 in brackets, the zone index only when it is not zero.
std::string socket_address_text(const SocketAddress& address);

// The unspecified address (0.0.0.0 or ::).
bool is_unspecified(const SocketAddress& address) noexcept;
// A multicast address (224.0.0.0/4 or ff00::/8).
bool is_multicast(const SocketAddress& address) noexcept;

}  // namespace fernquill::routing
