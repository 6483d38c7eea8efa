#pragma once

// The settings of one command launch, as the caller composed them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_store/chunk_queue.h"
#include "ssh/exec/output_pump.h"
#include "ssh/exec/stop_handle.h"
#include "ssh/runtime/command_target.h"

namespace fernquill::ssh {

// Confinement a command requires (only the remote file agent provides it).
struct SandboxSettings {
  std::string profile;  // "workspace" or "process"
  std::optional<std::string> working_directory;
  bool working_directory_declared = false;
  std::vector<std::string> writable_roots;
  std::vector<std::string> roots;
};

// Which tool asked for the command.
enum class UserCommand : std::uint8_t {
  internal = 0,  // the system's own probes and scripts
  execute = 1,   // ssh_execute, ssh_session_send, ssh_deploy, ssh_job
  group = 2,     // ssh_execute_group
  sudo = 3,      // ssh_execute_sudo
};

struct CommandRequest {
  // Written to the command's standard input, then input is closed.
  std::optional<std::string> stdin_bytes;
  std::string command;
  std::uint64_t timeout_ms = 0;  // 0: no limit
  std::uint64_t head_limit = 0;
  std::uint64_t tail_limit = 0;
  output_store::ChunkSender chunk_queue;  // optional
  StopHandlePtr stop;                     // optional
  std::optional<SandboxSettings> sandbox;
  std::shared_ptr<std::atomic<std::uint64_t>> byte_counter;  // optional
  // Re-resolved and compared just before the command starts.
  std::optional<CommandRecheck> plan_stamp;
  std::uint32_t required_caps = 0;  // non-zero: must run through the file agent
  PtySettings pty;
  UserCommand user_command = UserCommand::internal;
};

// Standard input up to this size may go through the file agent.
inline constexpr std::size_t kHostedStdinLimit = 1'048'576;

}  // namespace fernquill::ssh
