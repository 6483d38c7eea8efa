#pragma once

// The request of a command that the agent runs on the host's behalf, as it
// travels in an exec request and inside a job start.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "file-agent/agent_fields.h"

namespace fernquill::file_agent {

enum class HostedSandboxProfile : std::uint8_t { workspace = 1, process = 2 };

struct HostedSandbox {
  HostedSandboxProfile profile = HostedSandboxProfile::workspace;
  bool cwd_declared = false;
  std::optional<std::string> cwd;
  // Directories the command may write.
  std::vector<std::string> writable;
  // The server's configured writable roots.
  std::vector<std::string> roots;

  bool operator==(const HostedSandbox&) const = default;
};

// The program's arguments, one byte string each (not required to be UTF-8).
struct HostedArgv {
  std::vector<std::string> arguments;

  bool operator==(const HostedArgv&) const = default;
};

// One command line, handed to the program as it is.
struct HostedCommandLine {
  std::string text;

  bool operator==(const HostedCommandLine&) const = default;
};

struct HostedCommand {
  // Required capability bits; 0x400 and 0x800 go with the sandbox profile.
  std::uint32_t requires_features = 0;
  std::string program;
  std::variant<HostedArgv, HostedCommandLine> arguments;
  std::optional<std::string> stdin_bytes;
  std::uint64_t timeout_ms = 0;
  std::uint32_t kill_grace_ms = 0;
  std::uint32_t confirm_ms = 0;
  std::optional<HostedSandbox> sandbox;

  bool operator==(const HostedCommand&) const = default;
};

// Appends the whole request payload: operation code 7, the field count (7, or
// 8 with a sandbox) and each field as a u32 length and its bytes.
void agent_encode_hosted_command(Bytes& buffer, const HostedCommand& command);

// At least the length agent_encode_hosted_command writes; saturates.
std::size_t agent_hosted_command_size_bound(const HostedCommand& command) noexcept;

}  // namespace fernquill::file_agent
