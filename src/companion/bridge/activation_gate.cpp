#include "companion/bridge/activation_gate.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "async/timeout.h"
#include "base/error.h"
#include "companion/bridge/message_summary.h"

namespace fernquill::companion {

namespace {

constexpr std::array<std::string_view, 8> long_running_tools = {
    "ssh_job",     "ssh_sync",         "ssh_copy",          "ssh_deploy",
    "ssh_execute", "ssh_execute_sudo", "ssh_session_send", "ssh_execute_group",
};

constexpr auto gate_retry = std::chrono::milliseconds(25);

enum class TryResult { held, busy, absent };

// Opens the existing lock file and tries LOCK_SH | LOCK_NB.
TryResult try_shared(const std::filesystem::path& lock_path, std::optional<ActivationHold>& out) {
  ActivationHold fd(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return TryResult::absent;
    throw base::Error::from_errno(errno);
  }
  while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return TryResult::busy;
    throw base::Error::from_errno(errno);
  }
  out = std::move(fd);
  return TryResult::held;
}

}  // namespace

std::optional<ActivationHold> activation_gate_try_shared(const std::optional<std::filesystem::path>& profile_path) {
  if (!profile_path) return std::nullopt;
  return base::with_context("checking companion activation gate", [&] {
    std::optional<ActivationHold> hold;
    try_shared(profile_updates_dir(*profile_path) / "activation.lock", hold);
    return hold;
  });
}

bool bridge_gate_long_running(std::string_view tool) {
  for (const auto name : long_running_tools) {
    if (name == tool) return true;
  }
  return false;
}

std::optional<std::string> bridge_gate_operation(const BridgeMessageSummary& summary) {
  std::string name;
  if (summary.name && summary.name->is_string()) name = summary.name->get<std::string>();
  if (bridge_gate_long_running(name)) return std::nullopt;
  if (name == "ssh_connection_status" && summary.action && summary.action->is_string() &&
      summary.action->get_ref<const std::string&>() != "status") {
    return std::string("connection_mutation");
  }
  return name;
}

boost::asio::awaitable<GateResult> activation_gate_enter(std::string operation,
                                                         std::optional<std::filesystem::path> profile_path,
                                                         std::chrono::milliseconds limit) {
  GateResult result;
  if (operation == "ssh_list_servers" || operation == "ssh_connection_status" || !profile_path) co_return result;
  const auto lock_path = base::with_context("entering updater operation gate",
                                            [&] { return profile_updates_dir(*profile_path) / "activation.lock"; });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto tried = base::with_context("entering updater operation gate",
                                          [&] { return try_shared(lock_path, result.hold); });
    if (tried == TryResult::held) {
      result.decision = GateDecision::hold;
      co_return result;
    }
    if (tried == TryResult::absent) co_return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.decision = GateDecision::refused;
      co_return result;
    }
    auto pause = async::sleep_for(gate_retry);
    co_await std::move(pause);
  }
}

}  // namespace fernquill::companion
