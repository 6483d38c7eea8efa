// Quoting is what stands between a command text and the server's shell: every
// form must reach the shell as exactly the bytes it was given.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ssh/command_forms/posix_quote.h"
#include "ssh/command_forms/timeout_forms.h"
#include "support/process_runner.h"

namespace fernquill::ssh {
namespace {

std::string all_bytes_but_nul() {
  std::string bytes;
  for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  return bytes;
}

const std::vector<std::string>& nasty_texts() {
  static const std::vector<std::string> texts{
      "",
      "'",
      "''",
      "'\\''",
      "it's",
      "a'b'c'",
      "\\",
      "\\\\'\\",
      "\"",
      "$(touch /tmp/fq-injected)",
      "`touch /tmp/fq-injected`",
      "; touch /tmp/fq-injected",
      "' ; touch /tmp/fq-injected ; '",
      "'\"$(id)\"'",
      "$HOME ${PATH} $1 $@ $* $$ $? $! $- $#",
      "*",
      "~",
      "!!",
      "-n",
      "--",
      "a\nb\n",
      "\n'\n",
      "line\r\nfeed\t tab",
      "\x1b[31mred\x1b[0m",
      "caf\xc3\xa9 \xf0\x9f\x90\x9f",
      "\xff\xfe invalid \x80 utf-8",
      "%s%n%d",
      "a && b || c | d & e > f < g >> h 2>&1",
      "{a,b} [ab] ?(x)",
      "#comment",
      all_bytes_but_nul(),
      std::string(5000, '\''),
  };
  return texts;
}

// What `shell -c line` prints.
std::string run_shell(const std::string& shell, const std::string& line) {
  test::ProcessOptions options;
  options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  const test::ProcessResult result = test::run_process({shell, "-c", line}, options);
  EXPECT_EQ(result.exit_code, 0) << shell << ": " << result.describe();
  return result.out;
}

const std::vector<std::string> kShells{"/bin/sh", "/bin/dash", "/bin/bash"};

TEST(PosixQuoteTest, SingleQuotedWordsComeBackByteForByte) {
  for (const auto& shell : kShells) {
    for (const auto& text : nasty_texts()) {
      const std::string line = "printf '%s' " + posix_single_quote(text);
      EXPECT_EQ(run_shell(shell, line), text) << shell << " with " << testing::PrintToString(text.substr(0, 80));
    }
  }
}

// The command text goes through two shells: the login shell reads the
// quoted word, `sh -lc` (or the watchdog, or timeout) runs what is inside.
TEST(PosixQuoteTest, EveryCommandFormRunsTheTextItWasGiven) {
  for (const auto& shell : {std::string("/bin/dash"), std::string("/bin/bash")}) {
    for (const auto& text : nasty_texts()) {
      const std::string command = "printf '%s' " + posix_single_quote(text);
      const std::string label = shell + " with " + testing::PrintToString(text.substr(0, 80));
      EXPECT_EQ(run_shell(shell, posix_login_shell_command(command)), text) << label;
      EXPECT_EQ(run_shell(shell, posix_timeout_command(command, 30)), text) << label;
      EXPECT_EQ(run_shell(shell, posix_watchdog_command(command, 30)), text) << label;
    }
  }
}

TEST(PosixQuoteTest, FormsHaveTheirExactShape) {
  EXPECT_EQ(posix_single_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(posix_login_shell_command("echo 'a b'"), "sh -lc 'echo '\\''a b'\\'''");
  EXPECT_EQ(posix_timeout_command("true", 7), "exec timeout -s TERM -k 5 7 sh -lc 'true'");
  EXPECT_EQ(posix_watchdog_command("true", 7),
            "exec sh -c " + posix_single_quote(watchdog_script()) + " fernquill-watchdog 7 5 sh -lc 'true'");
  // The watchdog script itself holds quotes, so quoting it is not a no-op.
  EXPECT_NE(watchdog_script().find('\''), std::string_view::npos);
}

TEST(PosixQuoteTest, LimitsRoundUpToWholeSeconds) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{
      {0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {1500, 2}, {60000, 60}, {max, max / 1000}, {max - 998, max / 1000}};
  for (const auto& [ms, seconds] : cases) EXPECT_EQ(timeout_limit_seconds(ms), seconds) << ms;
}

}  // namespace
}  // namespace fernquill::ssh
