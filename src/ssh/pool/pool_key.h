#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "config/server_config.h"

namespace fernquill::ssh {

using ScopeId = std::array<std::uint8_t, 16>;

// The destination a jump-host connection is pooled for: two destinations
// never share one jump connection.
struct JumpDestination {
  std::string name;
  std::optional<std::array<std::uint8_t, 16>> uid;
  std::string host;
  std::uint16_t port = 0;
  auto operator<=>(const JumpDestination&) const = default;
};

// What identifies one pooled connection. Any change of these fields of a
// target leads to a different connection.
struct PoolKey {
  std::optional<ScopeId> scope;
  std::string name;  // trimmed, ASCII-lower-cased
  config::Stamp stamp_a{};
  config::Stamp stamp_b{};
  std::uint8_t kind = 0;
  std::optional<JumpDestination> destination;
  auto operator<=>(const PoolKey&) const = default;
};

// Trimmed of Unicode white space, ASCII letters lower-cased.
std::string pool_key_name(std::string_view name);

PoolKey pool_key_for_target(const std::optional<ScopeId>& scope, const config::ServerConfig& target,
                            std::uint8_t kind = 0);

}  // namespace fernquill::ssh
