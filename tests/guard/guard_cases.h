#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guard/assessment.h"

namespace fernquill::guard::test {

// One table row: a command line, its dialect and working directory, and the
// expected result: "assessed" or the reason sentence, and the findings as
// "code:snippet" ("code?:snippet" for a possible finding).
struct GuardCase {
  std::string text;
  std::vector<std::string> findings;
  std::string result = "assessed";
  ShellDialect dialect = ShellDialect::posix;
  std::optional<std::string> cwd = std::nullopt;
};

inline std::vector<std::string> describe_findings(const std::string& text, const GuardAssessment& a) {
  std::vector<std::string> out;
  for (const auto& f : a.findings) {
    std::string code(f.code);
    if (f.possible) code += "?";
    out.push_back(code + ":" + text.substr(f.start, f.end - f.start));
  }
  return out;
}

inline std::string describe_result(const GuardAssessment& a) {
  return a.assessed() ? std::string("assessed") : std::string(*a.unassessed_reason);
}

// Assesses every row and compares the result and the findings.
inline void check(const std::vector<GuardCase>& cases) {
  for (const auto& c : cases) {
    std::optional<std::string_view> cwd;
    if (c.cwd) cwd = *c.cwd;
    GuardAssessment a = assess_command(c.text, c.dialect, cwd);
    EXPECT_EQ(describe_result(a), c.result) << c.text;
    EXPECT_EQ(describe_findings(c.text, a), c.findings) << c.text;
  }
}

}  // namespace fernquill::guard::test
