#include "path/private_dir.h"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace fernquill::path {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrivateDirTest, StateDirIsCreatedPrivateAndExistingOnesAreCheckedNotRepaired) {
  test::TempDir dir;
  const auto fresh = dir / "fresh";
  private_state_dir_create(fresh);
  EXPECT_EQ(mode_of(fresh), 0700u);
  private_state_dir_create(fresh);  // an existing private directory is fine

  const auto wide = dir / "wide";
  fs::create_directory(wide);
  ::chmod(wide.c_str(), 0755);
  try {
    private_state_dir_create(wide);
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "the existing state directory must be private and owned by this identity");
  }
  EXPECT_EQ(mode_of(wide), 0755u);

  create_private_dir(wide);
  EXPECT_EQ(mode_of(wide), 0700u);
}

TEST(PrivateDirTest, StateDirRefusesASymbolicLinkToAPrivateDirectory) {
  test::TempDir dir;
  private_state_dir_create(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_THROW(private_state_dir_create(dir / "link"), base::Error);
}

TEST(PrivateDirTest, StateDirNeedsItsParent) {
  test::TempDir dir;
  try {
    private_state_dir_create(dir / "missing" / "child");
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "creating private state directory");
    EXPECT_EQ(e.kind(), base::ErrorKind::not_found);
  }
}

TEST(PrivateDirTest, CreatePrivateDirMakesAncestors) {
  test::TempDir dir;
  create_private_dir(dir / "a" / "b" / "c");
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
}

}  // namespace
}  // namespace fernquill::path
