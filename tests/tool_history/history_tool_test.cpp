#include "tools/history_tool.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fernquill::tools {
namespace {

HistoryFilter filter_of(nlohmann::json arguments) { return history_filter_from_arguments(arguments); }

TEST(HistoryTool, ArgumentsOfAnotherTypeCountAsAbsent) {
  const struct {
    nlohmann::json arguments;
    std::size_t limit;
  } limits[] = {
      {nlohmann::json::object(), 20}, {{{"limit", 0}}, 0},     {{{"limit", 5000}}, 1000},
      {{{"limit", -1}}, 20},          {{{"limit", 2.5}}, 20},  {{{"limit", "5"}}, 20},
  };
  for (const auto& c : limits) EXPECT_EQ(filter_of(c.arguments).limit, c.limit) << c.arguments;

  const auto filter = filter_of({{"server", "WeB"}, {"search", 7}, {"success", "yes"}});
  EXPECT_EQ(filter.server, "web");
  EXPECT_FALSE(filter.search);
  EXPECT_FALSE(filter.success);
}

TEST(HistoryTool, LineFilterMatchesCaseInsensitivelyAndSkipsJunk) {
  HistoryFilter filter;
  filter.server = "web";
  filter.search = "systemctl";
  const std::string match = R"({"server":"Prod-WEB-1","command":"SystemCtl restart x","success":true})";
  EXPECT_TRUE(history_line_filter(match, filter));
  EXPECT_FALSE(history_line_filter(R"({"server":"db","command":"systemctl"})", filter));
  EXPECT_FALSE(history_line_filter(R"({"server":"web"})", filter));  // no command to search
  EXPECT_FALSE(history_line_filter(R"({"server":"web","comm)", filter));
  EXPECT_FALSE(history_line_filter("", HistoryFilter{}));
  EXPECT_TRUE(history_line_filter("42", HistoryFilter{}));  // any JSON value without filters

  HistoryFilter success;
  success.success = false;
  EXPECT_TRUE(history_line_filter(R"({"success":false})", success));
  EXPECT_FALSE(history_line_filter(R"({"success":null})", success));

  HistoryFilter subject;
  subject.subject = "ab";
  EXPECT_TRUE(history_line_filter(R"({"subject":"ab"})", subject));
  EXPECT_FALSE(history_line_filter(R"({"server":"web"})", subject));  // records without a subject stay hidden
}

TEST(HistoryTool, ReadsTheOlderGenerationOnlyWhenTheCurrentFallsShort) {
  test::TempDir temp;
  auto write = [&](const char* name, int first, int count, const char* ending) {
    std::ofstream out(temp.path() / name, std::ios::binary);
    for (int i = first; i < first + count; ++i) out << R"({"n":)" << i << "}" << ending;
  };
  EXPECT_TRUE(history_read_task(temp.path(), HistoryFilter{}).empty());

  write("history.jsonl.1", 0, 10, "\n");
  write("history.jsonl", 10, 3, "\r\n");
  {
    std::ofstream(temp.path() / "history.jsonl", std::ios::app) << R"({"half)" << "\n" << R"({"n":13})";
  }
  HistoryFilter filter;
  filter.limit = 6;
  const auto records = history_read_task(temp.path(), filter);
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["n"], 8 + static_cast<int>(i));

  filter.limit = 2;  // the current file alone suffices
  const auto recent = history_read_task(temp.path(), filter);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0]["n"], 12);
  filter.limit = 0;
  EXPECT_TRUE(history_read_task(temp.path(), filter).empty());
}

}  // namespace
}  // namespace fernquill::tools
