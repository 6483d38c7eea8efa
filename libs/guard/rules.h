#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fernquill::guard {

enum class GuardCategory : std::uint8_t { destructive = 0, lifecycle = 1 };

std::string_view category_name(GuardCategory category);

struct GuardRule {
  std::string_view code;
  std::string_view sentence;
  GuardCategory category;
};

inline constexpr std::size_t guard_rule_count = 10;

// Rule indices, in table order.
namespace rule {
inline constexpr std::uint8_t recursive_delete_protected = 0;
inline constexpr std::uint8_t delete_critical_files = 1;
inline constexpr std::uint8_t find_delete_protected = 2;
inline constexpr std::uint8_t format_storage = 3;
inline constexpr std::uint8_t write_block_device = 4;
inline constexpr std::uint8_t recursive_permissions_protected = 5;
inline constexpr std::uint8_t system_lifecycle = 6;
inline constexpr std::uint8_t flush_firewall = 7;
inline constexpr std::uint8_t disable_ssh = 8;
inline constexpr std::uint8_t truncate_authorized_keys = 9;
}  // namespace rule

// The rule with the given index (0 to 9).
const GuardRule& guard_rule(std::size_t index);

}  // namespace fernquill::guard
