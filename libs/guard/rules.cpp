#include "guard/rules.h"

#include <array>

namespace fernquill::guard {

namespace {
constexpr std::array<GuardRule, guard_rule_count> rules{{
    {"recursive_delete_protected", "Recursively deletes a protected directory or its contents",
     GuardCategory::destructive},
    {"delete_critical_files", "Deletes critical system or SSH files", GuardCategory::destructive},
    {"find_delete_protected", "Traverses a protected directory with an unrestricted deletion action",
     GuardCategory::destructive},
    {"format_storage", "Formats storage or removes storage metadata", GuardCategory::destructive},
    {"write_block_device", "Writes directly to a block device", GuardCategory::destructive},
    {"recursive_permissions_protected",
     "Recursively changes permissions or ownership on a protected directory", GuardCategory::destructive},
    {"system_lifecycle", "Restarts or shuts down the target system", GuardCategory::lifecycle},
    {"flush_firewall", "Flushes or disables the firewall", GuardCategory::lifecycle},
    {"disable_ssh", "Stops or disables SSH access", GuardCategory::lifecycle},
    {"truncate_authorized_keys", "Truncates the SSH authorized_keys file", GuardCategory::lifecycle},
}};
}  // namespace

const GuardRule& guard_rule(std::size_t index) { return rules.at(index); }

std::string_view category_name(GuardCategory category) {
  return category == GuardCategory::destructive ? "destructive" : "lifecycle";
}

}  // namespace fernquill::guard
