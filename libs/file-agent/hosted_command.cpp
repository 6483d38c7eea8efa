#include "file-agent/hosted_command.h"

#include "file-agent/agent_size.h"

namespace fernquill::file_agent {

namespace {

inline constexpr std::uint8_t kExecCode = 7;
inline constexpr std::uint8_t kArgvForm = 1;
inline constexpr std::uint8_t kCommandLineForm = 2;

// Starts a field: a length placeholder whose position is returned.
std::size_t begin_field(Bytes& buffer) {
  const std::size_t at = buffer.size();
  agent_put_u32(buffer, 0);
  return at;
}

void end_field(Bytes& buffer, std::size_t at) {
  agent_patch_u32(buffer, at, agent_field_length(buffer.size() - at - 4));
}

void put_text_list(Bytes& buffer, const std::vector<std::string>& entries) {
  agent_put_u32(buffer, agent_field_length(entries.size()));
  for (const auto& entry : entries) agent_put_bytes(buffer, entry);
}

std::size_t list_bound(const std::vector<std::string>& entries) noexcept {
  std::size_t total = 4;
  for (const auto& entry : entries) total = saturating_add(total, saturating_add(entry.size(), 4));
  return total;
}

}  // namespace

void agent_encode_hosted_command(Bytes& buffer, const HostedCommand& command) {
  agent_put_u8(buffer, kExecCode);
  agent_put_u8(buffer, command.sandbox ? 8 : 7);

  std::size_t field = begin_field(buffer);
  agent_put_u32(buffer, command.requires_features);
  end_field(buffer, field);

  agent_put_bytes(buffer, command.program);

  field = begin_field(buffer);
  if (const auto* argv = std::get_if<HostedArgv>(&command.arguments)) {
    agent_put_u8(buffer, kArgvForm);
    put_text_list(buffer, argv->arguments);
  } else {
    const auto& line = std::get<HostedCommandLine>(command.arguments).text;
    agent_put_u8(buffer, kCommandLineForm);
    buffer.insert(buffer.end(), line.begin(), line.end());
  }
  end_field(buffer, field);

  field = begin_field(buffer);
  if (command.stdin_bytes) {
    agent_put_u8(buffer, 1);
    buffer.insert(buffer.end(), command.stdin_bytes->begin(), command.stdin_bytes->end());
  } else {
    agent_put_u8(buffer, 0);
  }
  end_field(buffer, field);

  field = begin_field(buffer);
  agent_put_u64(buffer, command.timeout_ms);
  end_field(buffer, field);
  field = begin_field(buffer);
  agent_put_u32(buffer, command.kill_grace_ms);
  end_field(buffer, field);
  field = begin_field(buffer);
  agent_put_u32(buffer, command.confirm_ms);
  end_field(buffer, field);

  if (command.sandbox) {
    const HostedSandbox& sandbox = *command.sandbox;
    field = begin_field(buffer);
    agent_put_u8(buffer, static_cast<std::uint8_t>(sandbox.profile));
    agent_put_flag(buffer, sandbox.cwd_declared);
    agent_put_flag(buffer, sandbox.cwd.has_value());
    if (sandbox.cwd) agent_put_bytes(buffer, *sandbox.cwd);
    put_text_list(buffer, sandbox.writable);
    put_text_list(buffer, sandbox.roots);
    end_field(buffer, field);
  }
}

std::size_t agent_hosted_command_size_bound(const HostedCommand& command) noexcept {
  // Code, count, eight length fields and the fixed-width members.
  std::size_t total = 128;
  total = saturating_add(total, command.program.size());
  if (const auto* argv = std::get_if<HostedArgv>(&command.arguments)) {
    total = saturating_add(total, list_bound(argv->arguments));
  } else {
    total = saturating_add(total, std::get<HostedCommandLine>(command.arguments).text.size());
  }
  if (command.stdin_bytes) total = saturating_add(total, command.stdin_bytes->size());
  if (command.sandbox) {
    if (command.sandbox->cwd) total = saturating_add(total, saturating_add(command.sandbox->cwd->size(), 4));
    total = saturating_add(total, list_bound(command.sandbox->writable));
    total = saturating_add(total, list_bound(command.sandbox->roots));
  }
  return total;
}

}  // namespace fernquill::file_agent
