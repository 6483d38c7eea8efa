#include "path/owned_file.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace fernquill::path {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::ErrorKind;

template <typename F>
Error error_of(F&& body) {
  try {
    body();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error("none");
}

bool has_temporary_sibling(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".tmp")) return true;
  }
  return false;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(StateFileReadBoundedTest, LimitIsInclusive) {
  test::TempDir dir;
  const auto exact = dir.write("exact", std::string(16, 'a'));
  const auto over = dir.write("over", std::string(17, 'a'));
  const auto empty = dir.write("empty", "");

  EXPECT_EQ(state_file_read_bounded(exact, 16).size(), 16u);
  EXPECT_EQ(state_file_read_bounded(empty, 16), "");
  const Error e = error_of([&] { state_file_read_bounded(over, 16); });
  EXPECT_EQ(e.message(), over.string() + " exceeds its 16-byte limit");
}

TEST(StateFileReadBoundedTest, OpenFailureNamesThePathAndKeepsTheCause) {
  test::TempDir dir;
  const Error e = error_of([&] { state_file_read_bounded(dir / "missing", 10); });
  EXPECT_EQ(e.message(), "opening " + (dir / "missing").string());
  EXPECT_EQ(e.kind(), ErrorKind::not_found);
  EXPECT_EQ(e.chain().size(), 2u);
}

TEST(StateFileReadBoundedTest, FollowsSymbolicLinks) {
  test::TempDir dir;
  dir.write("real", "contents");
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(state_file_read_bounded(dir / "link", 100), "contents");
}

TEST(OpenOwnedPrivateFileTest, AcceptsOnlyPrivateRegularFilesOfThisUser) {
  test::TempDir dir;
  const auto good = dir.write("good", "x", 0600);
  EXPECT_TRUE(open_owned_private_file(good).valid());

  const auto group_readable = dir.write("wide", "x", 0640);
  Error e = error_of([&] { open_owned_private_file(group_readable); });
  EXPECT_EQ(e.message(), "the file is not a private regular file");
  EXPECT_EQ(e.kind(), ErrorKind::invalid_data);

  fs::create_symlink(good, dir / "link");
  e = error_of([&] { open_owned_private_file(dir / "link"); });
  EXPECT_EQ(e.os_error(), ELOOP);

  // A FIFO must not block the open, and is not a regular file.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  e = error_of([&] { open_owned_private_file(dir / "fifo"); });
  EXPECT_EQ(e.message(), "the file is not a private regular file");
}

TEST(OpenOwnedPrivateFileTest, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  test::TempDir dir;
  const auto foreign = dir.write("foreign", "x", 0600);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  Error e = error_of([&] { open_owned_private_file(foreign); });
  EXPECT_EQ(e.message(), "the file belongs to another identity");
  EXPECT_EQ(e.kind(), ErrorKind::permission_denied);

  // The privacy check comes first.
  ASSERT_EQ(::chmod(foreign.c_str(), 0640), 0);
  e = error_of([&] { open_owned_private_file(foreign); });
  EXPECT_EQ(e.message(), "the file is not a private regular file");
}

TEST(OwnedFileReplaceTest, CreatesParentsWritesPrivatelyAndReplaces) {
  test::TempDir dir;
  const auto target = dir / "a" / "b" / "state.json";
  owned_file_replace_atomically(target, "first");
  EXPECT_EQ(test::read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  owned_file_replace_atomically(target, "second");
  EXPECT_EQ(test::read_file(target), "second");
  EXPECT_FALSE(has_temporary_sibling(target.parent_path()));
}

TEST(OwnedFileReplaceTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  test::TempDir dir;
  const auto target = dir / "occupied";
  fs::create_directories(target / "child");  // a non-empty directory cannot be renamed over
  const Error e = error_of([&] { owned_file_replace_atomically(target, "new"); });
  EXPECT_EQ(e.message(), "atomically replacing FernQuill-owned file");
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_FALSE(has_temporary_sibling(dir.path()));
}

TEST(OwnedFileReplaceTest, PathsWithoutParentOrWithNulAreRefused) {
  EXPECT_EQ(error_of([] { owned_file_replace_atomically("/", "x"); }).message(), "output path has no parent");
  EXPECT_EQ(error_of([] { owned_file_replace_atomically("", "x"); }).message(), "output path has no parent");
  const Error nul = error_of([] { owned_file_replace_atomically(std::string("/tmp/a\0b", 8), "x"); });
  EXPECT_EQ(nul.message(), "file name contained an unexpected NUL byte");
  EXPECT_EQ(nul.kind(), ErrorKind::invalid_input);
}

TEST(WriteOwnedFileTest, CreatesButNeverReplaces) {
  test::TempDir dir;
  const auto target = dir / "receipt.json";
  write_owned_file_atomically(target, "one");
  EXPECT_EQ(test::read_file(target), "one");
  EXPECT_EQ(mode_of(target), 0600u);

  const Error e = error_of([&] { write_owned_file_atomically(target, "two"); });
  EXPECT_EQ(e.message(), "atomically creating FernQuill-owned file");
  EXPECT_EQ(e.kind(), ErrorKind::already_exists);
  EXPECT_EQ(test::read_file(target), "one");
  EXPECT_FALSE(has_temporary_sibling(dir.path()));
}

}  // namespace
}  // namespace fernquill::path
