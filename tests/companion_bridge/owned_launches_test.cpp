#include "companion/client/owned_launches.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace fernquill::companion {
namespace {

using namespace std::chrono_literals;

CompanionChildCommand sleeper(std::vector<std::string> environment = {"FERNQUILL_TEST=1"}) {
  return {"/bin/sleep", {"30"}, std::move(environment)};
}

bool process_gone(pid_t pid) {
  // Gone means reaped: not even a zombie is left behind.
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

bool wait_until_gone(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(OwnedCompanionLaunches, ChildIsDetachedWithNullStreamsAndGivenEnvironment) {
  auto launch = OwnedCompanionLaunch::spawn(sleeper({"A=1", "B=two"}));
  const pid_t pid = launch.pid();
  const std::string proc = "/proc/" + std::to_string(pid);
  // The spawn returns while the new image is still being set up.
  for (int i = 0; i < 200 && read_all(proc + "/environ").empty(); ++i) std::this_thread::sleep_for(5ms);
  // The session id (field 6 of stat) is the child's own pid.
  const std::string stat = read_all(proc + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, std::to_string(pid));
  for (int fd = 0; fd < 3; ++fd) {
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd)), "/dev/null") << fd;
  }
  EXPECT_EQ(read_all(proc + "/environ"), std::string("A=1\0B=two\0", 10));
  EXPECT_TRUE(launch.check());

  OwnedCompanionLaunches set(false);
  set.add(std::move(launch));
  set.release();
  EXPECT_TRUE(wait_until_gone(pid));
}

TEST(OwnedCompanionLaunches, KeptChildKeepsRunningAndIsReapedLater) {
  pid_t pid = -1;
  {
    OwnedCompanionLaunches set(true);
    set.add(OwnedCompanionLaunch::spawn(sleeper()));
    pid = set.launches().front().pid();
  }
  std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(process_gone(pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Its reaper thread collects it.
  EXPECT_TRUE(wait_until_gone(pid));
}

TEST(OwnedCompanionLaunches, ExitedChildIsCollectedByTheCheck) {
  auto launch = OwnedCompanionLaunch::spawn({"/bin/true", {}, {}});
  const pid_t pid = launch.pid();
  bool running = true;
  for (int i = 0; i < 400 && running; ++i) {
    running = launch.check();
    if (running) std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(running);
  EXPECT_FALSE(launch.present());
  EXPECT_FALSE(launch.check());
  EXPECT_TRUE(process_gone(pid));
}

TEST(OwnedCompanionLaunches, SpawnFailureNamesTheStep) {
  try {
    (void)OwnedCompanionLaunch::spawn({"/nonexistent/fernquill", {}, {}});
    FAIL() << "spawn succeeded";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "starting shared companion");
    EXPECT_EQ(error.kind(), base::ErrorKind::not_found);
  }
  const std::vector<base::Error> errors = {base::Error::wrap("a", base::Error("b")), base::Error("c")};
  EXPECT_EQ(owned_launches_stop_failure(errors).message(), "stopping owned companion launches failed: a: b; c");
}

}  // namespace
}  // namespace fernquill::companion
