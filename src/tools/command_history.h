#pragma once

// The local command history: every command the execute tools run is
// appended as one JSON line to "history.jsonl" in the local state directory
// (one older generation, "history.jsonl.1", past 4 MiB), and, when the
// server's record names an audit file, a shorter line without the command
// text goes there too. Recording is best effort: failures are logged at
// debug level and never reach the tool call.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace fernquill::tools {

inline constexpr std::string_view kHistoryFileName = "history.jsonl";
inline constexpr std::string_view kHistoryOlderFileName = "history.jsonl.1";
inline constexpr std::uint64_t kHistoryRotateBytes = 4194304;

struct CommandRecord {
  std::string tool;  // "ssh_execute", ...
  std::string server;
  std::string command;  // as the tool received it; never its standard input
  std::optional<std::int32_t> code;
  std::optional<nlohmann::json> guard;
  std::optional<std::filesystem::path> audit_path;
  std::optional<std::array<std::uint8_t, 16>> subject;
};

// A center subject as 32 lower-case hexadecimal digits, the form records
// carry and the history filter compares.
std::string history_subject_text(const std::array<std::uint8_t, 16>& subject);

// RFC 3339 in UTC with the offset "+00:00"; a fraction of 3, 6 or 9 digits
// when the time has one.
std::string history_timestamp(std::chrono::system_clock::time_point time);

// The history line (members in name order, secret members removed) and the
// audit line, each with its line feed.
std::string history_line(const CommandRecord& record, const std::string& timestamp);
std::string audit_line(const CommandRecord& record, const std::string& timestamp);

// The blocking writer. The history file is never followed through a
// symbolic link and is refused, not repaired, when it belongs to someone
// else or is open to group or others; it is created with mode 0600 in a
// directory that must be private. The audit file is opened without
// following a symbolic link in its last component.
void history_write_task(const std::optional<std::filesystem::path>& state_dir, const std::string& history,
                        const std::optional<std::filesystem::path>& audit_path, const std::string& audit);

// Records one command in the local state directory (when there is one) and
// in its audit file. Never fails.
boost::asio::awaitable<void> history_append_command(CommandRecord record);

}  // namespace fernquill::tools
