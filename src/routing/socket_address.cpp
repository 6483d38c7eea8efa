#include "routing/socket_address.h"

#include <optional>

#include <arpa/inet.h>

#include "base/error.h"

namespace fernquill::routing {
namespace {

[[noreturn]] void syntax_error() {
  throw base::Error("invalid socket address syntax", base::ErrorKind::invalid_data);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A decimal number of 1 to `max_digits` digits no larger than `max`.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::size_t max_digits, std::uint32_t max) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  Ipv4Address out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = text.find('.', start);
    const bool last = i == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = text.substr(start, last ? std::string_view::npos : dot - start);
    // A leading zero would read as octal elsewhere; refuse it.
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    const auto value = parse_decimal(part, 3, 255);
    if (!value) return std::nullopt;
    out.octets[i] = static_cast<std::uint8_t>(*value);
    start = dot + 1;
  }
  return out;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address out;
  std::string_view address = text;
  const std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    address = text.substr(0, percent);
    const auto zone = parse_decimal(text.substr(percent + 1), 10, 0xFFFFFFFFu);
    if (!zone) return std::nullopt;
    out.zone = *zone;
  }
  if (address.empty() || address.size() > 45) return std::nullopt;
  const std::string terminated(address);
  if (inet_pton(AF_INET6, terminated.c_str(), out.bytes.data()) != 1) return std::nullopt;
  return out;
}

std::string ipv4_text(const std::array<std::uint8_t, 4>& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                      groups[5] == 0xFFFF;
  if (mapped) return "::ffff:" + ipv4_text({bytes[12], bytes[13], bytes[14], bytes[15]});

  // The longest run of two or more zero groups (the first of equal runs) is
  // written as "::".
  std::size_t best_start = 8;
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  if (best_length < 2) best_start = 8;

  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [](std::uint16_t value) {
    std::string out;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const auto nibble = static_cast<std::size_t>((value >> shift) & 0xF);
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    return out;
  };

  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += hex(groups[i]);
  }
  return out;
}

}  // namespace

SocketAddress parse_socket_address(std::string_view text) {
  SocketAddress out;
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') syntax_error();
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    const auto v6 = parse_ipv6(host);
    if (!v6) syntax_error();
    out.address = *v6;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) syntax_error();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    const auto v4 = parse_ipv4(host);
    if (!v4) syntax_error();
    out.address = *v4;
  }
  const auto number = parse_decimal(port, 5, 65535);
  if (!number) syntax_error();
  out.port = static_cast<std::uint16_t>(*number);
  return out;
}

std::string socket_address_text(const SocketAddress& address) {
  const std::string port = std::to_string(address.port);
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.address)) {
    return ipv4_text(v4->octets) + ":" + port;
  }
  const auto& v6 = std::get<Ipv6Address>(address.address);
  std::string out = "[" + ipv6_text(v6.bytes);
  if (v6.zone != 0) out += "%" + std::to_string(v6.zone);
  return out + "]:" + port;
}

bool is_unspecified(const SocketAddress& address) noexcept {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.address)) {
    return v4->octets == std::array<std::uint8_t, 4>{};
  }
  return std::get<Ipv6Address>(address.address).bytes == std::array<std::uint8_t, 16>{};
}

bool is_multicast(const SocketAddress& address) noexcept {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.address)) {
    return (v4->octets[0] & 0xF0) == 0xE0;
  }
  return std::get<Ipv6Address>(address.address).bytes[0] == 0xFF;
}

}  // namespace fernquill::routing
