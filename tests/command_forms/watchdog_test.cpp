// The time-limit forms run here the way sshd runs them: as the command of a
// login shell that leads its own process group. A command that passes its
// limit, or whose leader is signalled (what an SSH "signal" request does),
// must take everything it started with it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ssh/command_forms/timeout_forms.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace fernquill::ssh {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string unique_sleep() { return test::unique_sleep_duration(7000); }

int count_processes(const std::vector<std::string>& argv) {
  return static_cast<int>(test::processes_with(argv).size());
}

bool gone_within(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return test::processes_gone_within(argv, limit);
}

struct Form {
  const char* name;
  std::string (*build)(std::string_view, std::uint64_t);
};
const Form kForms[] = {{"watchdog", posix_watchdog_command}, {"timeout", posix_timeout_command}};
const char* const kLoginShells[] = {"/bin/dash", "/bin/bash"};

test::ProcessResult run_form(const char* shell, const std::string& line, std::string stdin_data = {}) {
  test::ProcessOptions options;
  // A home without profiles: the machine's own account may print noise at login.
  options.env = test::minimal_environment();
  options.env->push_back("HOME=/nonexistent");
  options.stdin_data = std::move(stdin_data);
  options.timeout = std::chrono::seconds(30);
  return test::run_process({shell, "-c", line}, options);
}

TEST(WatchdogTest, ACommandPastItsLimitLeavesNothingRunning) {
  for (const auto& form : kForms) {
    for (const char* shell : kLoginShells) {
      // A grandchild (the inner sh does not exec sleep: `; true` follows).
      const std::string nap = unique_sleep();
      const auto started = Clock::now();
      const auto result = run_form(shell, form.build("sh -c 'sleep " + nap + "; true'; echo after", 1));
      const auto elapsed = Clock::now() - started;
      const std::string label = std::string(form.name) + " under " + shell + ": " + result.describe();
      EXPECT_EQ(result.exit_code, std::string(form.name) == "timeout" ? 124 : 143) << label;
      EXPECT_EQ(result.out, "") << label;
      EXPECT_LT(elapsed, std::chrono::seconds(5)) << label;
      EXPECT_TRUE(gone_within({"sleep", nap}, std::chrono::seconds(2))) << label;
    }
  }
}

TEST(WatchdogTest, ACommandIgnoringTermIsKilledAfterTheGrace) {
  for (const char* shell : kLoginShells) {
    const std::string nap = unique_sleep();
    const auto result = run_form(shell, posix_watchdog_command("trap '' TERM; sleep " + nap + "; true", 1));
    EXPECT_EQ(result.signal, SIGKILL) << shell << ": " << result.describe();
    EXPECT_TRUE(gone_within({"sleep", nap}, std::chrono::seconds(2))) << shell;
  }
}

TEST(WatchdogTest, SignallingTheLeaderStopsTheWholeCommand) {
  for (const auto& form : kForms) {
    for (const char* shell : kLoginShells) {
      const std::string nap = unique_sleep();
      const std::string label = std::string(form.name) + " under " + shell;
      test::ChildProcess child(
          test::spawn({shell, "-c", form.build("sh -c 'sleep " + nap + "; true'; echo after", 60)},
                      test::minimal_environment(), {}));
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (count_processes({"sleep", nap}) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(count_processes({"sleep", nap}), 1) << label;
      ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
      EXPECT_TRUE(gone_within({"sleep", nap}, std::chrono::seconds(3))) << label;
    }
  }
}

TEST(WatchdogTest, ACommandEndingInTimeKeepsItsInputOutputAndStatus) {
  for (const char* shell : kLoginShells) {
    const std::string tag = "fq-ends-in-time-" + unique_sleep();
    const std::string command = "cat; echo " + tag + " >&2; exit 7";
    const auto started = Clock::now();
    const std::uint64_t limit = 600 + static_cast<std::uint64_t>(::getpid() % 3000);
    const auto result = run_form(shell, posix_watchdog_command(command, limit), "input bytes\n");
    EXPECT_EQ(result.exit_code, 7) << shell << ": " << result.describe();
    EXPECT_EQ(result.out, "input bytes\n") << shell;
    EXPECT_EQ(result.err, tag + "\n") << shell;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << shell;
    // The guard and its pending sleep went with it.
    EXPECT_TRUE(gone_within({"sleep", std::to_string(limit)}, std::chrono::seconds(2))) << shell;
  }
}

}  // namespace
}  // namespace fernquill::ssh
