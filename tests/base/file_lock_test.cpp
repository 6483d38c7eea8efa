#include "base/file_lock.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace fernquill::base {
namespace {

TEST(FileLockTest, SecondHolderInTheSameProcessIsRefusedUntilRelease) {
  test::TempDir dir;
  const auto path = dir / "daemon.lock";
  {
    auto first = FileLock::try_acquire(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(FileLock::try_acquire(path).has_value());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_TRUE(FileLock::try_acquire(path).has_value());
}

TEST(FileLockTest, RefusesASymbolicLink) {
  test::TempDir dir;
  std::filesystem::create_symlink(dir / "target", dir / "link.lock");
  EXPECT_THROW(FileLock::try_acquire(dir / "link.lock"), Error);
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

}  // namespace
}  // namespace fernquill::base
