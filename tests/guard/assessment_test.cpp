#include <gtest/gtest.h>

#include "guard/assessment.h"
#include "guard_cases.h"

namespace fernquill::guard {
namespace {

using test::GuardCase;

using test::check;

constexpr auto ps = ShellDialect::powershell;

TEST(GuardAssessment, Limits) {
  std::string exact(max_command_bytes, 'a');
  EXPECT_TRUE(assess_command(exact, ShellDialect::posix, std::nullopt).assessed());
  std::string over(max_command_bytes + 1, 'a');
  GuardAssessment a = assess_command(over, ShellDialect::posix, std::nullopt);
  EXPECT_EQ(a.unassessed_reason, reason::too_long);
  EXPECT_TRUE(a.findings.empty());
}

TEST(GuardAssessment, FindingRecordsAndOrder) {
  GuardAssessment a = assess_command("reboot", ShellDialect::posix, std::nullopt);
  ASSERT_TRUE(a.assessed());
  ASSERT_EQ(a.findings.size(), 1u);
  EXPECT_EQ(a.findings[0].code, "system_lifecycle");
  EXPECT_EQ(a.findings[0].category, GuardCategory::lifecycle);
  EXPECT_FALSE(a.findings[0].possible);
  EXPECT_EQ(a.findings[0].start, 0u);
  EXPECT_EQ(a.findings[0].end, 6u);
  check({
      {"", {}},
      {"\n\n", {}},
      {"rm -rf /etc; reboot; rm -rf /usr",
       {"recursive_delete_protected:rm -rf /etc", "system_lifecycle:reboot",
        "recursive_delete_protected:rm -rf /usr"}},
      // Two rules of one command are ordered by code.
      {"rm -rf ~/.ssh/*", {"delete_critical_files:rm -rf ~/.ssh/*", "recursive_delete_protected:rm -rf ~/.ssh/*"}},
      // The second pass over a loop body raises the same findings once.
      {"for d in a b; do rm -rf /; done", {"recursive_delete_protected:rm -rf /"}},
  });
}

TEST(GuardAssessment, KeepsFindingsOfUnassessedLines) {
  check({
      {"reboot; echo 'abc", {"system_lifecycle:reboot"}, std::string(reason::unterminated_quote)},
      {"reboot; a &&", {"system_lifecycle:reboot"}, std::string(reason::missing_command)},
      {"if true; then reboot; fi", {"system_lifecycle:reboot"}, std::string(reason::control_flow)},
  });
}

TEST(GuardAssessment, WorkingDirectory) {
  check({
      {"rm -rf etc", {"recursive_delete_protected:rm -rf etc"}, "assessed", ShellDialect::posix, "/"},
      {"rm -rf .ssh", {"recursive_delete_protected:rm -rf .ssh"}, "assessed", ShellDialect::posix, "~"},
      {"rm -rf ..", {}, "assessed", ShellDialect::posix, "~"},
      {"rm -rf *", {"delete_critical_files:rm -rf *", "recursive_delete_protected:rm -rf *"}, "assessed", ShellDialect::posix, "~/.ssh"},
      {"rm -rf etc", {}, "assessed", ShellDialect::posix, "~root"},
      {"rm -rf etc", {}, "assessed", ShellDialect::posix, "relative/dir"},
      {"rm -rf etc", {}, "assessed", ShellDialect::posix, std::nullopt},
      {"Remove-Item -Recurse *", {"delete_critical_files:Remove-Item -Recurse *", "recursive_delete_protected:Remove-Item -Recurse *"}, "assessed", ps, "~\\.ssh"},
  });
}

TEST(GuardDecision, ModesDecide) {
  GuardAssessment lifecycle = assess_command("reboot", ShellDialect::posix, std::nullopt);
  GuardDecision d = decide_by_guard_modes(lifecycle, GuardMode::deny, GuardMode::off);
  EXPECT_EQ(d.kind, GuardDecision::Kind::allow);
  EXPECT_FALSE(d.unassessed);
  d = decide_by_guard_modes(lifecycle, GuardMode::off, GuardMode::confirm);
  EXPECT_EQ(d.kind, GuardDecision::Kind::confirm);
  ASSERT_EQ(d.findings.size(), 1u);

  GuardAssessment unassessed = assess_command("echo 'abc", ShellDialect::posix, std::nullopt);
  d = decide_by_guard_modes(unassessed, GuardMode::off, GuardMode::deny);
  EXPECT_EQ(d.kind, GuardDecision::Kind::deny);
  EXPECT_TRUE(d.findings.empty());
  EXPECT_TRUE(d.unassessed);
  d = decide_by_guard_modes(unassessed, GuardMode::confirm, GuardMode::confirm);
  EXPECT_EQ(d.kind, GuardDecision::Kind::allow);
  EXPECT_TRUE(d.unassessed);

  GuardAssessment both = assess_command("reboot; rm -rf /; echo 'x", ShellDialect::posix, std::nullopt);
  d = decide_by_guard_modes(both, GuardMode::deny, GuardMode::confirm);
  EXPECT_EQ(d.kind, GuardDecision::Kind::deny);
  ASSERT_EQ(d.findings.size(), 1u);
  EXPECT_EQ(d.findings[0].code, "recursive_delete_protected");
  EXPECT_TRUE(d.unassessed);
  d = decide_by_guard_modes(both, GuardMode::confirm, GuardMode::off);
  EXPECT_EQ(d.kind, GuardDecision::Kind::confirm);
}

}  // namespace
}  // namespace fernquill::guard
