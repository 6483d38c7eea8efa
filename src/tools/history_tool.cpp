#include "tools/history_tool.h"

#include <fstream>
#include <iterator>

#include "base/error.h"
#include "base/text.h"
#include "output_store/blocking.h"
#include "path/home.h"
#include "tools/command_history.h"

namespace fernquill::tools {

namespace {

bool member_contains(const nlohmann::json& record, const char* name, const std::string& lowered) {
  if (!record.is_object()) return false;
  const auto found = record.find(name);
  if (found == record.end() || !found->is_string()) return false;
  return base::ascii_lower(found->get_ref<const std::string&>()).find(lowered) != std::string::npos;
}

std::vector<nlohmann::json> read_file(const std::filesystem::path& file, const HistoryFilter& filter) {
  std::vector<nlohmann::json> records;
  std::ifstream in(file, std::ios::binary);
  if (!in) return records;
  const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    std::string_view line(contents.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto record = history_line_filter(line, filter)) records.push_back(std::move(*record));
    start = end + 1;
  }
  return records;
}

std::optional<std::string> lowered_text(const nlohmann::json& arguments, const char* name) {
  const auto found = arguments.find(name);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return base::ascii_lower(found->get_ref<const std::string&>());
}

}  // namespace

HistoryFilter history_filter_from_arguments(const nlohmann::json& arguments) {
  HistoryFilter filter;
  if (!arguments.is_object()) return filter;
  filter.server = lowered_text(arguments, "server");
  filter.search = lowered_text(arguments, "search");
  if (const auto found = arguments.find("success"); found != arguments.end() && found->is_boolean()) {
    filter.success = found->get<bool>();
  }
  if (const auto found = arguments.find("limit"); found != arguments.end() && found->is_number_integer() &&
      (found->is_number_unsigned() || found->get<std::int64_t>() >= 0)) {
    filter.limit = std::min<std::size_t>(found->get<std::uint64_t>(), kHistoryMaxLimit);
  }
  return filter;
}

std::optional<nlohmann::json> history_line_filter(std::string_view line, const HistoryFilter& filter) {
  nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
  if (record.is_discarded()) return std::nullopt;
  if (filter.subject) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find("subject");
    if (found == record.end() || *found != *filter.subject) return std::nullopt;
  }
  if (filter.server && !member_contains(record, "server", *filter.server)) return std::nullopt;
  if (filter.search && !member_contains(record, "command", *filter.search)) return std::nullopt;
  if (filter.success) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find("success");
    if (found == record.end() || !found->is_boolean() || found->get<bool>() != *filter.success) return std::nullopt;
  }
  return record;
}

std::vector<nlohmann::json> history_read_task(const std::filesystem::path& dir, const HistoryFilter& filter) {
  std::vector<nlohmann::json> records = read_file(dir / kHistoryFileName, filter);
  if (records.size() < filter.limit) {
    std::vector<nlohmann::json> older = read_file(dir / kHistoryOlderFileName, filter);
    older.insert(older.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    records = std::move(older);
  }
  if (records.size() > filter.limit) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(filter.limit));
  }
  return records;
}

boost::asio::awaitable<nlohmann::json> history_tool_run(ToolServerState state, nlohmann::json arguments) {
  HistoryFilter filter = history_filter_from_arguments(arguments);
  // Without a center link nobody can be shown to be an administrator, so a
  // center subject sees only its own records.
  if (state.caller_identity) filter.subject = history_subject_text(*state.caller_identity);
  auto work = [dir = path::user_home_dir(".fernquill"), filter] { return history_read_task(dir, filter); };
  std::vector<nlohmann::json> entries;
  try {
    auto reading = output_store::run_blocking(std::move(work));
    entries = co_await std::move(reading);
  } catch (const base::Error& error) {
    throw base::Error::wrap("reading the command history", error);
  } catch (const std::exception& error) {
    throw base::Error::wrap("reading the command history", base::Error(error.what()));
  }
  nlohmann::json result = {{"success", true}, {"count", entries.size()}, {"entries", std::move(entries)}};
  co_return result;
}

}  // namespace fernquill::tools
