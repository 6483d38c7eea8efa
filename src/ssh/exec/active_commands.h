#pragma once

// The registry of running commands, one per process and shared by every SSH
// runtime in it. A command tool enters each execution before it starts and
// finishes it when the execution ends; the interrupt tool lists and stops
// entries; the SSH layer stops the commands of a scope and waits until they
// have left before it closes the connections under them.
//
// A command is named outside by its execution id "x{stamp hex}-{number}":
// the stamp is drawn once per registry, so ids of an earlier process or
// another instance never name a command here.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/cancellation.h"
#include "base/clock.h"
#include "ssh/exec/stop_handle.h"

namespace fernquill::ssh {

// The caller identity of the runtime that started a command (the runtime's
// instance number: one per MCP client of the process).
using CommandOwner = std::uint64_t;

// How a command was stopped, as results and the interrupt tool show it under
// "termination". Members that are not known are left out.
struct TerminationRecord {
  TerminationRecord() = default;
  explicit TerminationRecord(StopCause cause) : reason(cause) {}

  StopCause reason = StopCause::none;
  std::optional<std::string> state;      // "not_started", "terminated", "unknown"
  std::optional<std::string> mechanism;  // "remote_wrapper", "ssh_signal", "channel_close", ...
  std::optional<std::string> scope;      // "process_group", "process_tree", "unverified"
  std::optional<bool> confirmed;

  nlohmann::json to_json() const;
  friend bool operator==(const TerminationRecord&, const TerminationRecord&) = default;
};

struct ActiveCommand {
  std::string server;  // as the tool call gave it
  std::string tool;    // the MCP tool that started it
  std::uint64_t stamp = 0;
  std::uint64_t number = 0;
  CommandOwner owner = 0;
  std::chrono::system_clock::time_point started_at;
  StopHandlePtr stop;
};

// How a finished execution ended.
struct CommandExitStatus {
  std::int32_t code = 0;
  std::optional<TerminationRecord> termination;
};
struct CommandErrorStatus {
  std::string text;
};
struct CommandNoResult {};
using FinishStatus = std::variant<CommandExitStatus, CommandErrorStatus, CommandNoResult>;

struct FinishedCommand {
  ActiveCommand command;
  FinishStatus status;
  std::chrono::system_clock::time_point ended_at;
  std::chrono::steady_clock::time_point finished_mono;
};

// Selects entries: with an owner only that owner's; with a server list only
// entries whose trimmed server name equals a listed one (ASCII letters
// compared without case; an empty list selects nothing).
struct CommandScope {
  std::optional<CommandOwner> owner;
  std::optional<std::vector<std::string>> servers;

  bool matches(const ActiveCommand& command) const;
};

// What stopping or looking up one execution id found.
struct CommandLookup {
  enum class State { requested, ended, not_active };
  State state = State::not_active;
  std::optional<ActiveCommand> running;    // for requested
  std::optional<FinishedCommand> finished;  // for ended
};

class ActiveCommandRegistry : public std::enable_shared_from_this<ActiveCommandRegistry> {
 public:
  static constexpr std::size_t kFinishedKept = 64;
  static constexpr std::chrono::seconds kFinishedAge{600};

  // The stamp is random with bits 12 to 15 set to 0100 (the first half of a
  // version-4 UUID read as a number).
  static std::shared_ptr<ActiveCommandRegistry> create(std::shared_ptr<const base::Clock> clock = base::Clock::system());
  static std::shared_ptr<ActiveCommandRegistry> create_with_stamp(std::uint64_t stamp,
                                                                  std::shared_ptr<const base::Clock> clock);

  std::uint64_t instance_stamp() const noexcept { return stamp_; }

  // Enters a command under the next number (the first is 1) and returns
  // a copy of the entry.
  ActiveCommand register_command(std::string server, std::string tool, CommandOwner owner, StopHandlePtr stop);

  // Moves an entry to the finished list and wakes every waiter; a number
  // that is not running changes nothing and wakes nobody.
  void finish(std::uint64_t number, FinishStatus status);

  // Stops every entry of the scope (fallback cause first where the token was
  // already cancelled, then `cause` where none is recorded) and returns how
  // many were not stopped before.
  std::size_t stop_matching_commands(const CommandScope& scope, StopCause cause);

  // The shutdown walk: every entry, or only those of `owner`, gets `cause`
  // where none is recorded and its token cancelled; nothing is counted.
  void stop_for_shutdown(std::optional<CommandOwner> owner, StopCause cause);

  // Stops one running entry (recording `cause` where none is recorded), or
  // finds its finished record. `owner`, when given, must own the entry;
  // another owner's entry is reported as not active.
  CommandLookup stop_one(std::uint64_t stamp, std::uint64_t number, std::optional<CommandOwner> owner,
                         StopCause cause = StopCause::interrupted);

  // Copies of the running entries in number order, all or one owner's.
  std::vector<ActiveCommand> list_running(std::optional<CommandOwner> owner = std::nullopt) const;
  std::size_t running_count() const;

  // Completes once no entry of the scope is left.
  boost::asio::awaitable<void> wait_for_active_commands(CommandScope scope);

 private:
  ActiveCommandRegistry(std::uint64_t stamp, std::shared_ptr<const base::Clock> clock);
  void trim_locked();
  bool any_matching_locked(const CommandScope& scope) const;

  const std::uint64_t stamp_;
  const std::shared_ptr<const base::Clock> clock_;
  mutable std::mutex mutex_;
  std::uint64_t next_number_ = 1;                   // guarded by mutex_
  std::map<std::uint64_t, ActiveCommand> running_;  // guarded by mutex_
  std::vector<FinishedCommand> finished_;           // guarded by mutex_, oldest first
  async::CancellationSource wake_;                  // guarded by mutex_; replaced at each wake-up
};

using ActiveCommandRegistryPtr = std::shared_ptr<ActiveCommandRegistry>;

// Waits until no entry on the listed servers (every entry without a list) is
// left.
boost::asio::awaitable<void> stop_active_commands(ActiveCommandRegistryPtr registry,
                                                  std::optional<std::vector<std::string>> servers);

// "x{stamp in lower-case hex}-{number}".
std::string format_exec_id(std::uint64_t stamp, std::uint64_t number);

struct ExecId {
  std::uint64_t stamp = 0;
  std::uint64_t number = 0;
};
// Reads an execution id; nothing when it is not one (see the .cpp for the
// accepted forms).
std::optional<ExecId> parse_exec_id(std::string_view text);

}  // namespace fernquill::ssh
