#include "tools/command_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fernquill::tools {
namespace {

using std::chrono::system_clock;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::filesystem::path private_dir(const test::TempDir& temp) {
  auto dir = temp.path() / "state";
  std::filesystem::create_directory(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir;
}

TEST(CommandHistory, TimestampsAreUtcWithTheShortestExactFraction) {
  const system_clock::time_point epoch{};
  const struct {
    std::chrono::nanoseconds offset;
    const char* expected;
  } cases[] = {
      {std::chrono::seconds(0), "1970-01-01T00:00:00+00:00"},
      {std::chrono::milliseconds(1500), "1970-01-01T00:00:01.500+00:00"},
      {std::chrono::microseconds(1000001), "1970-01-01T00:00:01.000001+00:00"},
      {std::chrono::nanoseconds(1), "1970-01-01T00:00:00.000000001+00:00"},
      {std::chrono::seconds(1797552000), "2026-12-18T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history_timestamp(epoch + std::chrono::duration_cast<system_clock::duration>(c.offset)), c.expected);
  }
}

TEST(CommandHistory, LinesCarryTheirMembersInNameOrderWithoutSecrets) {
  CommandRecord record;
  record.tool = "ssh_execute";
  record.server = "web";
  record.command = "echo hi";
  EXPECT_EQ(history_line(record, "T"),
            R"({"code":null,"command":"echo hi","server":"web","success":null,"timestamp":"T"})"
            "\n");

  record.code = 3;
  record.guard = nlohmann::json{{"decision", "allow"}, {"secret", "x"}, {"inner", {{"secret", 1}, {"k", 2}}}};
  record.subject = std::array<std::uint8_t, 16>{0xab, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(history_line(record, "T"),
            R"({"code":3,"command":"echo hi","guard":{"decision":"allow","inner":{"k":2}},"server":"web",)"
            R"("subject":"ab000000000000000000000000000001","success":false,"timestamp":"T"})"
            "\n");
  // The audit line never names the command, the subject or the guard.
  EXPECT_EQ(audit_line(record, "T"),
            R"({"code":3,"server":"web","success":false,"timestamp":"T","tool":"ssh_execute"})"
            "\n");
  record.code = 0;
  EXPECT_NE(audit_line(record, "T").find(R"("success":true)"), std::string::npos);
}

TEST(CommandHistory, FirstRecordCreatesAPrivateFileAndRotationKeepsOneGeneration) {
  test::TempDir temp;
  const auto dir = private_dir(temp);
  const auto file = dir / "history.jsonl";
  const std::string line = "123456789\n";  // 10 bytes

  history_write_task(dir, line, std::nullopt, "");
  EXPECT_EQ(slurp(file), line);
  EXPECT_EQ(mode_of(file), 0600u);

  // Exactly at the limit after the append: no rotation.
  std::filesystem::resize_file(file, kHistoryRotateBytes - 10);
  history_write_task(dir, line, std::nullopt, "");
  EXPECT_EQ(std::filesystem::file_size(file), kHistoryRotateBytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "history.jsonl.1"));

  // Past it: the file becomes the older generation.
  std::filesystem::resize_file(file, kHistoryRotateBytes - 4);
  history_write_task(dir, line, std::nullopt, "");
  EXPECT_EQ(slurp(file), line);
  EXPECT_EQ(std::filesystem::file_size(dir / "history.jsonl.1"), kHistoryRotateBytes - 4);
}

TEST(CommandHistory, RefusesAHistoryFileOpenToOthersOrBehindALink) {
  test::TempDir temp;
  const auto dir = private_dir(temp);
  const auto file = dir / "history.jsonl";
  {
    std::ofstream(file) << "old\n";
  }
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  history_write_task(dir, "new\n", std::nullopt, "");
  EXPECT_EQ(slurp(file), "old\n");
  EXPECT_EQ(mode_of(file), 0644u);  // refused, not repaired

  std::filesystem::remove(file);
  const auto elsewhere = temp.path() / "elsewhere";
  {
    std::ofstream(elsewhere) << "";
  }
  std::filesystem::permissions(elsewhere, std::filesystem::perms(0600));
  std::filesystem::create_symlink(elsewhere, file);
  history_write_task(dir, "new\n", std::nullopt, "");
  EXPECT_EQ(slurp(elsewhere), "");

  // A state directory open to others is not written either.
  std::filesystem::remove(file);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  history_write_task(dir, "new\n", std::nullopt, "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(CommandHistory, AuditFilesAreCreatedWithTheirDirectoryButNeverThroughALink) {
  test::TempDir temp;
  const auto dir = private_dir(temp);
  const auto audit = temp.path() / "audit" / "deep" / "web.jsonl";
  history_write_task(dir, "h\n", audit, "a\n");
  EXPECT_EQ(slurp(audit), "a\n");
  EXPECT_EQ(mode_of(audit), 0600u);

  const auto target = temp.path() / "target";
  {
    std::ofstream(target) << "";
  }
  const auto link = temp.path() / "audit-link";
  std::filesystem::create_symlink(target, link);
  history_write_task(dir, "h2\n", link, "a2\n");
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(slurp(dir / "history.jsonl"), "h\nh2\n");  // the history line is still written
}

}  // namespace
}  // namespace fernquill::tools
