#pragma once

// The release-activation gate as the stdio bridge takes it: a shared hold on
// the profile's "activation.lock" (in the profile's "updates" directory)
// keeps a release activation, which locks the file exclusively, from
// starting while work that must not overlap it is running.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.h"
#include "companion/profile/profile_updates.h"

namespace fernquill::companion {

struct BridgeMessageSummary;

// An open descriptor holding a shared lock on "activation.lock"; dropping it
// unlocks and closes.
using ActivationHold = base::UniqueFd;

// Tries the shared hold without waiting. Nothing without a profile (the disk
// is not touched), when the lock file does not exist (no release activation
// has ever been set up for the profile), or while an activation holds it.
// Other failures throw base::Error with the context "checking companion
// activation gate".
std::optional<ActivationHold> activation_gate_try_shared(const std::optional<std::filesystem::path>& profile_path);

// Tools that take no hold in the bridge: the long-running ones.
bool bridge_gate_long_running(std::string_view tool);

// The name under which a "tools/call" enters the gate, or nothing when it
// takes no hold at all (a long-running tool): the tool name (empty when
// missing or not a string), or "connection_mutation" for
// "ssh_connection_status" with a string action other than "status".
std::optional<std::string> bridge_gate_operation(const BridgeMessageSummary& summary);

enum class GateDecision { hold, no_hold, refused };

struct GateResult {
  GateDecision decision = GateDecision::no_hold;
  std::optional<ActivationHold> hold;
};

// Enters the gate under `operation`: no hold for "ssh_list_servers" and
// "ssh_connection_status"; otherwise tries the shared hold every 25 ms for
// up to `limit` and then refuses. Failures other than the wait throw with
// the context "entering updater operation gate".
boost::asio::awaitable<GateResult> activation_gate_enter(std::string operation,
                                                         std::optional<std::filesystem::path> profile_path,
                                                         std::chrono::milliseconds limit);

}  // namespace fernquill::companion
