#pragma once

// ssh_history: the most recent records of the local command history that
// match optional filters, oldest first. Reads only the local history files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tools/tool_server_state.h"

namespace fernquill::tools {

inline constexpr std::size_t kHistoryDefaultLimit = 20;
inline constexpr std::size_t kHistoryMaxLimit = 1000;

struct HistoryFilter {
  std::optional<std::string> server;  // ASCII-lowered
  std::optional<std::string> search;  // ASCII-lowered
  std::optional<bool> success;
  std::optional<std::string> subject;  // 32 lower-case hex digits
  std::size_t limit = kHistoryDefaultLimit;
};

// The filters of the tool's arguments; members of another type count as absent.
HistoryFilter history_filter_from_arguments(const nlohmann::json& arguments);

// Whether one history line passes the filters; the parsed record when it does.
std::optional<nlohmann::json> history_line_filter(std::string_view line, const HistoryFilter& filter);

// The last `limit` matching records of "history.jsonl", preceded by those of
// "history.jsonl.1" when the current file has too few. Missing or unreadable
// files count as empty.
std::vector<nlohmann::json> history_read_task(const std::filesystem::path& dir, const HistoryFilter& filter);

// {"success": true, "count", "entries"}.
boost::asio::awaitable<nlohmann::json> history_tool_run(ToolServerState state, nlohmann::json arguments);

}  // namespace fernquill::tools
