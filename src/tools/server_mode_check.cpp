#include "tools/server_mode_check.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/error.h"
#include "config/catalog_rules.h"

namespace fernquill::tools {

namespace {

bool any_pattern_matches(const std::vector<std::string>& patterns, const std::string& text) {
  for (const std::string& pattern : patterns) {
    // Validation has already accepted every pattern of the entry.
    const RE2 expression(pattern, RE2::Quiet);
    if (expression.ok() && RE2::PartialMatch(text, expression)) return true;
  }
  return false;
}

[[noreturn]] void refuse(const config::ServerConfig& target, const ModeCheckRequest& request, std::string_view reason) {
  throw base::Error(fmt::format("{} {} needs {} access on {} server {} (mode: {}): {}", request.tool,
                                request.operation, access_class_name(request.access), server_role_name(request.role),
                                target.name, target.mode, reason),
                    base::ErrorKind::permission_denied);
}

std::string quoted_word(std::string_view word) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

guard::GuardMode guard_action(std::string_view member, std::string_view word) {
  if (word == "off") return guard::GuardMode::off;
  if (word == "confirm") return guard::GuardMode::confirm;
  if (word == "deny") return guard::GuardMode::deny;
  throw base::Error(fmt::format("unknown {} action {}", member, quoted_word(word)), base::ErrorKind::invalid_input);
}

}  // namespace

std::string_view access_class_name(AccessClass access) noexcept {
  switch (access) {
    case AccessClass::diagnose: return "diagnose";
    case AccessClass::read: return "read";
    case AccessClass::write: return "write";
    case AccessClass::execute: return "execute";
    case AccessClass::tunnel: return "tunnel";
    case AccessClass::admin: return "admin";
    case AccessClass::stage_helper: return "stage_helper";
  }
  return "diagnose";
}

std::string_view server_role_name(ServerRole role) noexcept {
  switch (role) {
    case ServerRole::target: return "target";
    case ServerRole::source: return "source";
    case ServerRole::destination: return "destination";
    case ServerRole::manager: return "manager";
  }
  return "target";
}

void ensure_server_mode_permits(const config::ServerConfig& target, const ModeCheckRequest& request) {
  const config::ExecutionMode mode = config::validate_server_entry(target, target.mode);
  if (request.access > AccessClass::read && target.lease_expired) {
    throw base::Error(fmt::format("{} {} needs {} access on {} server {}: this device's lease expired, and until the "
                                  "center renews it only reading over open connections remains",
                                  request.tool, request.operation, access_class_name(request.access),
                                  server_role_name(request.role), target.name),
                      base::ErrorKind::permission_denied);
  }
  if (request.access == AccessClass::stage_helper) {
    if (target.center.manual_maintenance) refuse(target, request, "the server requires manual maintenance");
    if (mode == config::ExecutionMode::readonly) refuse(target, request, "the mode does not grant it");
    return;
  }
  if (mode == config::ExecutionMode::unrestricted || request.access == AccessClass::diagnose ||
      request.access == AccessClass::read) {
    return;
  }
  if (mode == config::ExecutionMode::readonly || request.access != AccessClass::execute) {
    refuse(target, request, "the mode does not grant it");
  }
  if (!request.command) refuse(target, request, "its input cannot be checked against the command patterns");
  if (any_pattern_matches(target.deny_patterns, *request.command)) {
    refuse(target, request, "the command matches a deny pattern");
  }
  if (!any_pattern_matches(target.allow_patterns, *request.command)) {
    refuse(target, request, "no allow pattern matches the command");
  }
}

std::pair<guard::GuardMode, guard::GuardMode> server_guard_actions(std::string_view guard,
                                                                   std::string_view guard_lifecycle) {
  const guard::GuardMode first = guard_action("guard", guard);
  const guard::GuardMode second = guard_action("guard_lifecycle", guard_lifecycle);
  return {first, second};
}

}  // namespace fernquill::tools
