#include "tools/job_result.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/job_output_slice.h"
#include "tools/sandbox_report.h"

namespace fernquill::tools {
namespace {

using nlohmann::json;

constexpr const char* kJobId = "0123456789abcdef0123456789abcdef";

JobRecord job(JobState state) {
  JobRecord record;
  record.job_id = kJobId;
  record.state = state;
  return record;
}

JobRecord ended(JobState state, JobExit exit, JobEndReason reason) {
  JobRecord record = job(state);
  record.start_time = 1000;
  record.end_time = 2000;
  JobTerminal terminal;
  terminal.exit = std::move(exit);
  terminal.reason = reason;
  record.terminal = std::move(terminal);
  return record;
}

struct RecordCase {
  const char* name;
  JobRecord record;
  const char* expected;
};

TEST(JobStatusJson, RendersEachKindOfRecord) {
  JobRecord running = job(JobState::running);
  running.start_time = -5;
  JobRecord start_failed = job(JobState::start_failed);
  start_failed.error = "sh: not found";
  JobRecord failed_with_end = ended(JobState::start_failed, JobExitUnknown{}, JobEndReason::timeout);
  JobRecord signalled = ended(JobState::cancelled, JobExitSignal{"KILL"}, JobEndReason::cancelled);
  signalled.terminal->cleanup = JobCleanup::confirmed;
  signalled.terminal->output_incomplete = true;
  signalled.truncated = true;
  JobRecord with_error = ended(JobState::exited, JobExitCode{-1}, JobEndReason::exited);
  with_error.terminal->cleanup = JobCleanup::unconfirmed;
  with_error.terminal->execution_error = "the log could not be written";

  const std::vector<RecordCase> cases = {
      {"starting, no times", job(JobState::starting),
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"starting","startedAt":null,"endedAt":null,
           "truncated":false})"},
      {"running has no terminal members", running,
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"running","startedAt":-5,"endedAt":null,
           "truncated":false})"},
      {"exited with a code", ended(JobState::exited, JobExitCode{3}, JobEndReason::exited),
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"exited","startedAt":1000,"endedAt":2000,
           "truncated":false,"reason":"exited","exitCode":3,"signal":null,"cleanup":"not_requested",
           "outputIncomplete":false})"},
      {"killed by a signal", signalled,
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"cancelled","startedAt":1000,"endedAt":2000,
           "truncated":true,"reason":"cancelled","exitCode":null,"signal":"KILL","cleanup":"confirmed",
           "outputIncomplete":true})"},
      {"end not observed", ended(JobState::lost, JobExitUnknown{}, JobEndReason::exited),
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"lost","startedAt":1000,"endedAt":2000,
           "truncated":false,"reason":"exited","exitCode":null,"signal":null,"cleanup":"not_requested",
           "outputIncomplete":false})"},
      {"start_failed without terminal information", start_failed,
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"start_failed","startedAt":null,"endedAt":null,
           "truncated":false,"error":"sh: not found","reason":"start_failed"})"},
      {"start_failed with terminal information shows its reason", failed_with_end,
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"start_failed","startedAt":1000,"endedAt":2000,
           "truncated":false,"reason":"timeout","exitCode":null,"signal":null,"cleanup":"not_requested",
           "outputIncomplete":false})"},
      {"execution error", with_error,
       R"({"jobId":"0123456789abcdef0123456789abcdef","state":"exited","startedAt":1000,"endedAt":2000,
           "truncated":false,"reason":"exited","exitCode":-1,"signal":null,"cleanup":"unconfirmed",
           "outputIncomplete":false,"executionError":"the log could not be written"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_status_json(c.record), json::parse(c.expected)) << c.name;
  }
}

TEST(JobStatusJson, CarriesTheSandboxReportAndSortsMembersByName) {
  JobRecord record = ended(JobState::exited, JobExitCode{0}, JobEndReason::exited);
  record.terminal->sandbox = WorkspaceSandboxReport{3, {"/srv/app", "/tmp/x"}, true, "/tmp/fq-job"};
  EXPECT_EQ(job_status_json(record).dump(),
            R"({"cleanup":"not_requested","endedAt":2000,"exitCode":0,"jobId":"0123456789abcdef0123456789abcdef",)"
            R"("outputIncomplete":false,"reason":"exited","sandbox":{"abi":3,"profile":"workspace",)"
            R"("tmpPath":"/tmp/fq-job","tmpRetained":true,"writablePaths":["/srv/app","/tmp/x"]},)"
            R"("signal":null,"startedAt":1000,"state":"exited","truncated":false})");
}

TEST(SandboxReportJson, RendersBothProfiles) {
  EXPECT_EQ(sandbox_report_json(WorkspaceSandboxReport{4, {}, false, std::nullopt}),
            json::parse(R"({"profile":"workspace","abi":4,"writablePaths":[],"tmpRetained":false})"));

  ProcessSandboxReport process;
  process.remaining_privileges = {"SeChangeNotifyPrivilege"};
  process.administrators_deny_only = 1;
  process.administrators_present = true;
  process.integrity_rid = 0x2000;
  process.owner_is_user = true;
  process.default_dacl_allows_user = true;
  process.job_kill_on_close_at_launch = true;
  process.job_breakaway_allowed = false;
  EXPECT_EQ(sandbox_report_json(process),
            json::parse(R"({"profile":"process","remainingPrivileges":["SeChangeNotifyPrivilege"],
                            "administratorsDenyOnly":1,"administratorsPresent":true,"integrityRid":8192,
                            "ownerIsUser":true,"defaultDaclAllowsUser":true,"jobKillOnCloseAtLaunch":true,
                            "jobBreakawayAllowed":false})"));
}

struct SliceCase {
  const char* name;
  std::string bytes;
  std::size_t covered;
  std::string text;
  std::size_t held_back;
};

TEST(JobOutputSlice, CoversUpToTheLastCompleteCharacter) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string grin = "\xF0\x9F\x98\x80";
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<SliceCase> cases = {
      {"empty", "", 0, "", 0},
      {"ascii", "abc", 3, "abc", 0},
      {"complete three-byte character", "a" + euro, 4, "a" + euro, 0},
      {"two of three bytes", "ab\xE2\x82", 2, "ab", 2},
      {"one of three bytes", "ab\xE2", 2, "ab", 1},
      {"three of four bytes", "a\xF0\x9F\x98", 1, "a", 3},
      {"only an unfinished character", "\xF0\x9F", 0, "", 2},
      {"complete character then an unfinished one", grin + "\xF0\x9F", 4, grin, 2},
      {"stray byte in the middle", "a\xFF" "b", 3, "a" + replacement + "b", 0},
      {"stray byte at the end", "a\xFF", 2, "a" + replacement, 0},
      {"stray continuation byte at the end", "a\x80", 2, "a" + replacement, 0},
      {"continuation after a complete character", grin + "\x80", 5, grin + replacement, 0},
      {"overlong start is invalid, not unfinished", "a\xE0\x80", 3, "a" + replacement + replacement, 0},
      {"surrogate start is invalid", "a\xED\xA0", 3, "a" + replacement + replacement, 0},
      {"start beyond U+10FFFF is invalid", "a\xF4\x90", 3, "a" + replacement + replacement, 0},
      {"invalid lead byte at the end", "a\xC0", 2, "a" + replacement, 0},
      {"invalid sequence then an unfinished one", "\xE2\x82\xF0\x9F", 2, replacement, 2},
  };
  for (const auto& c : cases) {
    const JobOutputSlice slice = job_output_slice(c.bytes);
    EXPECT_EQ(slice.covered, c.covered) << c.name;
    EXPECT_EQ(slice.text, c.text) << c.name;
    EXPECT_EQ(slice.held_back, c.held_back) << c.name;
  }
}

// Reading a log in small slices from `nextOffset` to `nextOffset` gives the
// same text as reading it whole, for every slice size that can hold a
// character.
TEST(JobOutputSlice, ReadingOnFromNextOffsetNeverSplitsACharacter) {
  const std::string log = "caf\xC3\xA9 \xE2\x82\xAC" "5 \xF0\x9F\x98\x80!\xFF\xE2\x82 ok\xF0\x9F\x98\x80";
  const std::string expected = "caf\xC3\xA9 \xE2\x82\xAC" "5 \xF0\x9F\x98\x80!\xEF\xBF\xBD\xEF\xBF\xBD ok\xF0\x9F\x98\x80";
  for (std::size_t max_bytes = 4; max_bytes <= 9; ++max_bytes) {
    std::string text;
    std::uint64_t offset = 0;
    while (offset < log.size()) {
      JobOutputReply reply{job(JobState::running), JobStream::standard_output, offset,
                           log.substr(static_cast<std::size_t>(offset), max_bytes)};
      const json result = job_tool_run("web", reply);
      text += result.at("output").get<std::string>();
      const auto next = result.at("nextOffset").get<std::uint64_t>();
      ASSERT_GT(next, offset) << "maxBytes " << max_bytes;
      offset = next;
    }
    EXPECT_EQ(text, expected) << "maxBytes " << max_bytes;
  }
}

TEST(JobToolRun, StatusResult) {
  const JobRecord record = ended(JobState::exited, JobExitCode{0}, JobEndReason::exited);
  json expected = job_status_json(record);
  expected["server"] = "web-1";
  expected["success"] = true;
  EXPECT_EQ(job_tool_run("web-1", JobStatusReply{record}), expected);
}

TEST(JobToolRun, ListResult) {
  EXPECT_EQ(job_tool_run("web", JobListReply{{}, true}),
            json::parse(R"({"items":[],"truncated":true,"server":"web","success":true})"));

  JobRecord second = job(JobState::running);
  second.job_id = "ffffffffffffffffffffffffffffffff";
  const json list = job_tool_run("web", JobListReply{{job(JobState::starting), second}, false});
  ASSERT_EQ(list.at("items").size(), 2U);
  EXPECT_EQ(list.at("items").at(0), job_status_json(job(JobState::starting)));
  EXPECT_EQ(list.at("items").at(1), job_status_json(second));
  EXPECT_EQ(list.at("truncated"), false);
}

TEST(JobToolRun, OutputResultHoldsBackAnUnfinishedCharacter) {
  const JobOutputReply reply{job(JobState::running), JobStream::standard_error, 100, "line\n\xE2\x82"};
  EXPECT_EQ(job_tool_run("web", reply),
            json::parse(R"({"jobId":"0123456789abcdef0123456789abcdef","state":"running","startedAt":null,
                            "endedAt":null,"truncated":false,"stream":"stderr","offset":100,"bytes":5,
                            "nextOffset":105,"output":"line\n","incompleteUtf8Bytes":2,"server":"web",
                            "success":true})"));
}

TEST(JobToolRun, OutputResultEdges) {
  const json empty = job_tool_run("web", JobOutputReply{job(JobState::exited), JobStream::standard_output, 42, ""});
  EXPECT_EQ(empty.at("stream"), "stdout");
  EXPECT_EQ(empty.at("bytes"), 0);
  EXPECT_EQ(empty.at("output"), "");
  EXPECT_EQ(empty.at("nextOffset"), 42);
  EXPECT_FALSE(empty.contains("incompleteUtf8Bytes"));

  const json stray = job_tool_run("web", JobOutputReply{job(JobState::exited), JobStream::standard_output, 0, "a\xFF" "b"});
  EXPECT_EQ(stray.at("bytes"), 3);
  EXPECT_EQ(stray.at("output"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(stray.at("nextOffset"), 3);
  EXPECT_FALSE(stray.contains("incompleteUtf8Bytes"));

  // An offset at the top of the range does not wrap around to the start.
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max() - 1;
  const json at_top = job_tool_run("web", JobOutputReply{job(JobState::exited), JobStream::standard_output, top, "abc"});
  EXPECT_EQ(at_top.at("nextOffset").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace fernquill::tools
