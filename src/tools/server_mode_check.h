#pragma once

// Whether a server's policy lets a tool do what it is about to do. Every
// tool that touches a catalog server asks before anything remote happens;
// a refusal is one sentence the tool fails its call with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/server_config.h"
#include "guard/assessment.h"

namespace fernquill::tools {

enum class AccessClass : std::uint8_t { diagnose = 0, read = 1, write = 2, execute = 3, tunnel = 4, admin = 5, stage_helper = 6 };
enum class ServerRole : std::uint8_t { target = 0, source = 1, destination = 2, manager = 3 };

std::string_view access_class_name(AccessClass access) noexcept;
std::string_view server_role_name(ServerRole role) noexcept;

struct ModeCheckRequest {
  std::optional<std::string> command;  // the exact command text, when there is one to check
  std::string tool;
  std::string operation;
  AccessClass access = AccessClass::diagnose;
  ServerRole role = ServerRole::target;
};

// Returns when the server's policy permits the request; otherwise throws the
// refusal sentence (kind permission_denied), or the policy error of an
// invalid entry unchanged.
void ensure_server_mode_permits(const config::ServerConfig& target, const ModeCheckRequest& request);

// The server's `guard` and `guard_lifecycle` actions; an unknown word fails
// with: unknown guard action "strict".
std::pair<guard::GuardMode, guard::GuardMode> server_guard_actions(std::string_view guard,
                                                                   std::string_view guard_lifecycle);

}  // namespace fernquill::tools
