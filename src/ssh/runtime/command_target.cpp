#include "ssh/runtime/command_target.h"

#include <set>

#include "async/errors.h"
#include "config/execution_policy.h"
#include "ssh/runtime/resolve_target.h"
#include "ssh/runtime/runtime.h"
#include "ssh/runtime/sha256.h"

namespace fernquill::ssh {

namespace {

inline constexpr std::string_view kStampLabel = "fernquill-command-target-v1";
inline constexpr std::size_t kMaxChainNames = 16;

void push_raw(identity::Transcript& transcript, std::span<const std::uint8_t> bytes) {
  transcript.insert(transcript.end(), bytes.begin(), bytes.end());
}

identity::Transcript push_optional(identity::Transcript transcript, const std::optional<std::string>& value) {
  transcript.push_back(0x00);
  if (!value) {
    transcript.push_back(0x00);
    return transcript;
  }
  transcript.push_back(0x01);
  return identity::transcript_push_field(std::move(transcript), *value);
}

identity::Transcript push_list(identity::Transcript transcript, const std::vector<std::string>& values) {
  transcript = identity::transcript_push_u64(std::move(transcript), values.size());
  for (const auto& value : values) transcript = identity::transcript_push_field(std::move(transcript), value);
  return transcript;
}

}  // namespace

identity::Transcript command_target_transcript(identity::Transcript transcript, const config::ServerConfig& target) {
  transcript = identity::transcript_push_field(std::move(transcript), target.name);
  transcript = identity::transcript_push_field(std::move(transcript), target.host);
  transcript.push_back(static_cast<std::uint8_t>(target.port >> 8));
  transcript.push_back(static_cast<std::uint8_t>(target.port & 0xff));
  transcript = identity::transcript_push_field(std::move(transcript), target.mode);
  push_raw(transcript, target.access_stamp);
  push_raw(transcript, target.credential_stamp);
  transcript.push_back(0x00);
  transcript.push_back(target.lease_expired ? 0x01 : 0x00);
  transcript = push_optional(std::move(transcript), target.user);
  transcript = push_optional(std::move(transcript), target.platform);
  transcript = push_optional(std::move(transcript), target.default_dir);
  transcript = push_optional(std::move(transcript), target.proxy_jump);
  transcript = push_optional(std::move(transcript), target.proxy_command);
  transcript = push_optional(std::move(transcript), target.key_path);
  transcript = push_list(std::move(transcript), target.allow_patterns);
  transcript = push_list(std::move(transcript), target.deny_patterns);
  return config::execution_policy_transcript(std::move(transcript), target.policy);
}

boost::asio::awaitable<CommandTargetStamp> command_target_stamp(const SshRuntime& runtime,
                                                                config::ServerConfig target) {
  identity::Transcript transcript = identity::transcript_push_field(identity::Transcript{}, kStampLabel);
  transcript = command_target_transcript(std::move(transcript), target);
  std::set<std::string> visited{target.name};
  std::optional<std::string> jump = target.proxy_jump;
  while (jump) {
    if (!visited.insert(*jump).second || visited.size() > kMaxChainNames) {
      throw base::Error("SSH route cycle or hop limit exceeded", base::ErrorKind::invalid_data);
    }
    auto hop = co_await ssh_resolve_target(runtime, *jump);
    transcript = command_target_transcript(std::move(transcript), hop);
    jump = std::move(hop.proxy_jump);
  }
  co_return sha256_digest(transcript);
}

boost::asio::awaitable<void> command_target_recheck(const SshRuntime& runtime, CommandRecheck request) {
  auto invalidate = [&request] {
    if (request.invalidated) request.invalidated->store(true, std::memory_order_release);
  };
  if (request.invalidated && request.invalidated->load(std::memory_order_acquire)) throw PlanChangedError();
  std::optional<CommandTargetStamp> fresh;
  try {
    auto target = co_await ssh_resolve_target(runtime, request.server);
    fresh = co_await command_target_stamp(runtime, std::move(target));
  } catch (const std::exception& error) {
    // A cancelled recheck stays cancelled; any other failure means the plan
    // no longer matches what would run.
    if (async::is_cancelled(error)) throw;
  }
  if (!fresh || *fresh != request.stamp) {
    invalidate();
    throw PlanChangedError();
  }
  if (request.invalidated && request.invalidated->load(std::memory_order_acquire)) throw PlanChangedError();
}

}  // namespace fernquill::ssh
