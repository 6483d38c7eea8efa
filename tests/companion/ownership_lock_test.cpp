#include <filesystem>
#include <variant>

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "companion/ipc/companion_paths.h"
#include "companion/ipc/ownership_lock.h"
#include "support/temp_dir.h"

namespace fernquill::companion {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const base::Error& error) {
    return error.message();
  }
  return "";
}

TEST(CompanionPaths, NamesTheFourFilesInTheDirectory) {
  const auto paths = companion_profile_paths("/x/runtime/k");
  EXPECT_EQ(paths.directory, "/x/runtime/k");
  EXPECT_EQ(paths.endpoint, "/x/runtime/k/endpoint.json");
  EXPECT_EQ(paths.daemon_lock, "/x/runtime/k/daemon.lock");
  EXPECT_EQ(paths.launch_lock, "/x/runtime/k/launch.lock");
  EXPECT_EQ(paths.daemon_log, "/x/runtime/k/daemon.log");
}

TEST(CompanionOwnershipLock, MissingFileIsNotOwnedAndTheExclusiveAttemptCreatesAndHoldsIt) {
  test::TempDir dir;
  const auto lock = dir / "daemon.lock";
  EXPECT_EQ(open_companion_owner_lock(lock), OwnerProbe::not_owned);
  EXPECT_FALSE(fs::exists(lock));

  auto held = companion_ownership_lock(lock);
  ASSERT_TRUE(std::holds_alternative<base::UniqueFd>(held));
  EXPECT_EQ(mode_of(lock) & 0077, 0U);
  EXPECT_EQ(open_companion_owner_lock(lock), OwnerProbe::owned);
  // A second descriptor of the same process conflicts like another process.
  EXPECT_TRUE(std::holds_alternative<LockBusy>(companion_ownership_lock(lock)));

  held = LockBusy{};  // closing the descriptor releases the lock
  EXPECT_EQ(open_companion_owner_lock(lock), OwnerProbe::not_owned);
  EXPECT_TRUE(std::holds_alternative<base::UniqueFd>(companion_ownership_lock(lock)));
}

TEST(CompanionOwnershipLock, AProbersSharedLockMakesTheExclusiveAttemptBusyButIsNoOwner) {
  test::TempDir dir;
  const auto lock = dir.write("daemon.lock", "");
  base::UniqueFd prober(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(prober.get(), LOCK_SH | LOCK_NB), 0);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(companion_ownership_lock(lock)));
  EXPECT_EQ(open_companion_owner_lock(lock), OwnerProbe::not_owned);
}

TEST(CompanionOwnershipLock, ALockHeldByAnotherProcessIsBusyAndOwnedUntilThatProcessEnds) {
  test::TempDir dir;
  const auto lock = dir / "daemon.lock";
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(finish[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(companion_ownership_lock(lock)));
  EXPECT_EQ(open_companion_owner_lock(lock), OwnerProbe::owned);
  (void)!::write(finish[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
  // No clean-up of the file is needed after the holder is gone.
  EXPECT_TRUE(std::holds_alternative<base::UniqueFd>(companion_ownership_lock(lock)));
}

TEST(CompanionOwnershipLock, ForeignOrWideOrLinkedLockFilesFailTheProbe) {
  test::TempDir dir;
  const auto wide = dir.write("wide.lock", "", 0644);
  EXPECT_EQ(error_of([&] { open_companion_owner_lock(wide); }), "opening existing companion owner lock");

  const auto target = dir.write("target.lock", "");
  const auto link = dir / "daemon.lock";
  fs::create_symlink(target, link);
  EXPECT_EQ(error_of([&] { open_companion_owner_lock(link); }), "opening existing companion owner lock");
  // The exclusive attempt follows the link and locks the target.
  auto held = companion_ownership_lock(link);
  ASSERT_TRUE(std::holds_alternative<base::UniqueFd>(held));
  EXPECT_EQ(open_companion_owner_lock(target), OwnerProbe::owned);

  if (::geteuid() == 0) {
    const auto foreign = dir.write("foreign.lock", "");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(error_of([&] { open_companion_owner_lock(foreign); }), "opening existing companion owner lock");
  }
}

TEST(CompanionOwnershipLock, UnopenablePathFailsWithTheOpeningMessage) {
  test::TempDir dir;
  EXPECT_EQ(error_of([&] { companion_ownership_lock(dir / "missing" / "daemon.lock"); }),
            "opening companion ownership lock");
  EXPECT_EQ(error_of([&] { companion_ownership_lock(std::string("a\0b", 3)); }), "opening companion ownership lock");
}

}  // namespace
}  // namespace fernquill::companion
