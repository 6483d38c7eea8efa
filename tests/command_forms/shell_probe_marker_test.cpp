#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ssh/command_forms/shell_probe_marker.h"
#include "support/process_runner.h"

namespace fernquill::ssh {
namespace {

const std::string kMarker(kShellProbeMarker);

TEST(ShellProbeMarkerTest, ConformingShellsPrintTheMarker) {
  EXPECT_EQ(kShellProbeCommand.size(), 43U);
  EXPECT_EQ(kShellProbeMarker.size(), 26U);
  for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash"}) {
    test::ProcessOptions options;
    const auto result = test::run_process({shell, "-c", std::string(kShellProbeCommand)}, options);
    EXPECT_EQ(result.out, kMarker) << shell << ": " << result.describe();
  }
}

TEST(ShellProbeMarkerTest, MarkerIsFoundOnlyAtALineStartWithinTheSearchLimit) {
  struct Case {
    std::string out;
    std::optional<std::string> cut;  // stdout after the cut; nothing when not found
  };
  const std::string filler(kShellProbeSearchLimit - kMarker.size() - 1, 'x');
  const std::vector<Case> cases{
      {kMarker, ""},
      {"Welcome\nbanner\n" + kMarker + "tail", "Welcome\nbanner\ntail"},
      {"text " + kMarker, std::nullopt},
      {"", std::nullopt},
      {"fernquill-posix-\\quote\n'\n", std::nullopt},  // one backslash: quotes were not kept
      {kMarker + kMarker, kMarker},
      {"x" + kMarker + "\n" + kMarker, "x" + kMarker + "\n"},
      // Ends exactly at the limit: found; one byte later: not, however long stdout is.
      {filler + "\n" + kMarker + "more", filler + "\nmore"},
      {filler + "x\n" + kMarker + "more", std::nullopt},
      {std::string(kShellProbeSearchLimit * 2, '\n') + kMarker, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string out = c.out;
    const bool found = cut_shell_probe_marker(out);
    EXPECT_EQ(found, c.cut.has_value()) << testing::PrintToString(c.out.substr(0, 60));
    EXPECT_EQ(out, c.cut.value_or(c.out)) << testing::PrintToString(c.out.substr(0, 60));
  }
}

}  // namespace
}  // namespace fernquill::ssh
