#include "output_store/output_index.h"

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/error.h"
#include "harness.h"
#include "support/temp_dir.h"

namespace fernquill::output_store {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1024 * 1024;

std::int64_t seconds_of(base::Clock::wall_time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

class IndexTest : public ::testing::Test {
 protected:
  fernquill::test::TempDir temp;
  fs::path dir = temp / "outputs";
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  OutputIndex index{clock};
  boost::asio::io_context io;

  void SetUp() override { fs::create_directories(dir); }

  // A sparse stored file of `size` bytes modified `age` before now.
  fs::path file(const std::string& name, std::uint64_t size, std::chrono::seconds age) {
    const fs::path p = dir / name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    set_age(p, age);
    return p;
  }
  void set_age(const fs::path& p, std::chrono::seconds age) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>((clock->wall_now() - age).time_since_epoch());
    const struct timespec times[2] = {{t.count(), 0}, {t.count(), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  OutputIndex::Snapshot snapshot() { return test::run(io, index.snapshot()); }
  void admit(const std::string& name) { test::run(io, index.admit(dir, dir / name)); }
};

TEST_F(IndexTest, FirstAdmissionPrunesEvenAnEmptyDirectory) {
  EXPECT_FALSE(snapshot().loaded);
  admit("a-stdout.log");
  const auto s = snapshot();
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.total, 0u);
  EXPECT_FALSE(s.next_expiry);
  EXPECT_EQ(s.active.count(dir / "a-stdout.log"), 1u);
}

TEST_F(IndexTest, OverBudgetPrunesOldestFirstButNeverActiveFiles) {
  // Another execution is writing file 2 since before the files appeared.
  const auto writing = dir / "2-stderr.log";
  test::run(io, index.admit(dir, writing));
  const auto oldest = file("1-stdout.log", 400 * MiB, 5h);
  file("2-stderr.log", 400 * MiB, 6h);
  const auto older = file("3-stdout.log", 400 * MiB, 3h);
  const auto newest = file("4-stdout.log", 336 * MiB, 1h);
  // The index learns of more than 1 GiB, so the next admission prunes.
  test::run(io, index.settle(dir / "elsewhere-stdout.log", 2048 * MiB));
  admit("new-stdout.log");
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_FALSE(fs::exists(older)) << "still over budget after the oldest went";
  EXPECT_TRUE(fs::exists(newest));
  const auto s = snapshot();
  EXPECT_EQ(s.total, 736 * MiB);
  EXPECT_EQ(s.active.at(writing), 400 * MiB) << "the size seen by the prune";
  ASSERT_TRUE(s.next_expiry);
  EXPECT_EQ(seconds_of(*s.next_expiry), seconds_of(clock->wall_now() - 1h + std::chrono::seconds(604800)));

  // Settling the file the prune measured keeps the total consistent.
  test::run(io, index.settle(writing, 500 * MiB));
  EXPECT_EQ(snapshot().total, 836 * MiB);
}

TEST_F(IndexTest, AgePruningAndNextExpiry) {
  const auto old = file("old-stdout.log", 10, std::chrono::hours(24 * 8));
  const auto six = file("six-stderr.log", 20, std::chrono::hours(24 * 6));
  const auto future = file("future-stdout.log", 30, -std::chrono::hours(24 * 30));
  admit("a-stdout.log");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(six));
  EXPECT_TRUE(fs::exists(future));
  auto s = snapshot();
  EXPECT_EQ(s.total, 50u);
  ASSERT_TRUE(s.next_expiry);
  EXPECT_EQ(seconds_of(*s.next_expiry), seconds_of(clock->wall_now() + std::chrono::hours(24)));

  // Before the expiry no listing happens: a new old file is not noticed.
  const auto later_old = file("later-stdout.log", 5, std::chrono::hours(24 * 9));
  admit("b-stdout.log");
  EXPECT_TRUE(fs::exists(later_old));
  // Once the expiry is reached, the next admission prunes again.
  clock->advance(std::chrono::hours(24));
  admit("c-stdout.log");
  EXPECT_FALSE(fs::exists(six));
  EXPECT_FALSE(fs::exists(later_old));
  EXPECT_TRUE(fs::exists(future)) << "a future modification time is never too old";
  s = snapshot();
  EXPECT_EQ(s.total, 30u);
  EXPECT_EQ(seconds_of(*s.next_expiry), seconds_of(clock->wall_now() + std::chrono::hours(24 * 36)));
}

TEST_F(IndexTest, OnlyStoredFilesAreCountedOrTouched) {
  const auto text = file("notes.txt", 100, std::chrono::hours(24 * 10));
  const auto short_name = file("stdout.log", 100, std::chrono::hours(24 * 10));
  fs::create_directories(dir / "x-stdout.log");
  set_age(dir / "x-stdout.log", std::chrono::hours(24 * 10));
  const auto target = file("target-stdout.log", 7, std::chrono::hours(24 * 10));
  fs::create_symlink(target, dir / "link-stdout.log");
  const auto bad_utf8 = file("\xff-stdout.log", 100, std::chrono::hours(24 * 10));
  const auto kept = file("kept-stderr.log", 9, 1h);

  const auto result = output_store_prune(dir, {}, clock->wall_now());
  EXPECT_TRUE(fs::exists(text));
  EXPECT_TRUE(fs::exists(short_name));
  EXPECT_TRUE(fs::is_directory(dir / "x-stdout.log"));
  EXPECT_TRUE(fs::is_symlink(dir / "link-stdout.log"));
  EXPECT_TRUE(fs::exists(bad_utf8));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(result.total, 9u);

  try {
    output_store_prune(temp / "missing", {}, clock->wall_now());
    FAIL() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "listing stored command output");
    EXPECT_EQ(e.full(), "listing stored command output: No such file or directory");
  }
}

TEST_F(IndexTest, SettleAndLowering) {
  admit("a-stdout.log");
  test::run(io, index.settle(dir / "a-stdout.log", 100));
  auto s = snapshot();
  EXPECT_EQ(s.total, 100u);
  EXPECT_TRUE(s.active.empty());
  EXPECT_EQ(*s.next_expiry, clock->wall_now() + std::chrono::hours(24 * 7));
  test::run(io, index.lower_total(30));
  index.note_removed(20);
  EXPECT_EQ(snapshot().total, 50u);
  test::run(io, index.lower_total(500));
  EXPECT_EQ(snapshot().total, 0u) << "never below zero";
}

}  // namespace
}  // namespace fernquill::output_store
