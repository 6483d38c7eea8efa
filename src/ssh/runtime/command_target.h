#pragma once

// The command target stamp: a SHA-256 digest of everything about a target
// and its whole jump chain that decides where and how a command runs. A plan
// keeps the stamp of the target it resolved; just before the command runs
// the recheck resolves the server again and refuses the run when anything
// differs. Secrets, the description, the audit log, the source and the
// center-managed block are not stamped; center-side access and credential
// changes reach the stamp through `access_stamp` and `credential_stamp`.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "config/server_config.h"
#include "identity/transcript.h"

namespace fernquill::ssh {

struct SshRuntime;

using CommandTargetStamp = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kPlanChangedCode = "plan_changed";
inline constexpr std::string_view kPlanChangedMessage = "The command target or policy changed; start a new call.";

// The confirmation error of a plan whose target changed; the tool boundary
// reports it with its code.
class PlanChangedError : public base::Error {
 public:
  PlanChangedError() : base::Error(std::string(kPlanChangedMessage), base::ErrorKind::invalid_data) {}
  std::string_view code() const noexcept { return kPlanChangedCode; }
};

// Appends the block of one connection target.
identity::Transcript command_target_transcript(identity::Transcript transcript, const config::ServerConfig& target);

// Stamps the target and every jump of its chain, resolving each jump. Fails
// with "SSH route cycle or hop limit exceeded" when a name repeats or the
// chain holds more than 16 names, or with the resolution's error.
boost::asio::awaitable<CommandTargetStamp> command_target_stamp(const SshRuntime& runtime,
                                                                config::ServerConfig target);

// Shared by every recheck of one plan; goes from unset to set only.
using PlanInvalidation = std::shared_ptr<std::atomic<bool>>;

struct CommandRecheck {
  std::string server;  // as the caller gave it when planning
  CommandTargetStamp stamp{};
  PlanInvalidation invalidated;  // optional
};

// Passes when a fresh resolution stamps equal and the plan was not
// invalidated; otherwise throws PlanChangedError (the cause is not reported)
// and marks the plan invalid.
boost::asio::awaitable<void> command_target_recheck(const SshRuntime& runtime, CommandRecheck request);

}  // namespace fernquill::ssh
