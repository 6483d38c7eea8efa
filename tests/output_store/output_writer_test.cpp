#include "output_store/output_writer.h"

#include <memory>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/clock.h"
#include "harness.h"
#include "output_store/error_lines.h"
#include "output_store/stream_store.h"
#include "support/temp_dir.h"

namespace fernquill::output_store {
namespace {

using test::err;
using test::out;
using test::store_chunks;
namespace fs = std::filesystem;

class WriterTest : public ::testing::Test {
 protected:
  fernquill::test::TempDir temp;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<OutputStorage> storage = std::make_shared<OutputStorage>(temp / "home/.fernquill/outputs", clock);

  std::size_t files_in_store() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(storage->dir(), ec); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(WriterTest, StreamAtTheLimitStaysInMemoryOneByteMoreSpillsWhole) {
  auto stored = store_chunks(storage, 10, true, {out("error 1\n"), out("ab")});
  EXPECT_FALSE(stored.contents().stdout_result.path);
  EXPECT_TRUE(stored.contents().error_lines.empty()) << "a stream in memory is not scanned";
  EXPECT_FALSE(fs::exists(storage->dir())) << "no file-system work at all";

  stored = store_chunks(storage, 10, true, {out("error 1\n"), out("ab"), out("c\nfatal\n")});
  const auto& result = stored.contents().stdout_result;
  ASSERT_TRUE(result.path);
  EXPECT_EQ(fernquill::test::read_file(*result.path), "error 1\nabc\nfatal\n");
  EXPECT_EQ(result.stored_bytes, 18u);
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.truncated);
  EXPECT_TRUE(RE2::FullMatch(result.path->filename().string(),
                             "[0-9]{8}T[0-9]{6}Z-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}-stdout\\.log"))
      << *result.path;
  EXPECT_EQ(result.path->parent_path(), storage->dir());
  EXPECT_EQ(mode_of(*result.path), 0600u);
  EXPECT_EQ(mode_of(storage->dir()), 0700u);
  EXPECT_EQ(stored.contents().error_lines,
            (std::vector<ErrorLine>{{"error 1", 1, 0}, {"fatal", 3, 0}}));
  EXPECT_FALSE(stored.contents().stderr_result.path);
}

TEST_F(WriterTest, BothStreamsShareOneStem) {
  auto stored = store_chunks(storage, 4, true, {out("12345"), err("abcdef"), out("6")});
  const auto& c = stored.contents();
  ASSERT_TRUE(c.stdout_result.path && c.stderr_result.path);
  const std::string o = c.stdout_result.path->filename().string();
  const std::string e = c.stderr_result.path->filename().string();
  EXPECT_EQ(o.substr(0, o.size() - 10), e.substr(0, e.size() - 10));
  EXPECT_EQ(e.substr(e.size() - 11), "-stderr.log");
  EXPECT_EQ(fernquill::test::read_file(*c.stdout_result.path), "123456");
  EXPECT_EQ(fernquill::test::read_file(*c.stderr_result.path), "abcdef");
}

TEST_F(WriterTest, DisabledStoringKeepsNoFileButPicksErrorLines) {
  auto stored = store_chunks(storage, 8, false, {out("ok\nerror: one\n"), out("two\ndenied\n")});
  const auto& c = stored.contents();
  EXPECT_FALSE(c.stdout_result.path);
  EXPECT_EQ(c.stdout_result.error, "the complete output is not kept here; narrow the command or raise maxOutputBytes");
  EXPECT_EQ(c.error_lines, (std::vector<ErrorLine>{{"error: one", 2, 0}, {"denied", 4, 0}}));
  EXPECT_FALSE(fs::exists(storage->dir()));
}

TEST_F(WriterTest, ErrorLinesAcrossChunksAndTheirLimits) {
  std::vector<OutputChunk> chunks;
  chunks.push_back(out(std::string(16, '.') + "\n"));  // spills at once with limit 8
  chunks.push_back(out("ERROR: disk "));
  chunks.push_back(out("full\r\n"));
  chunks.push_back(out(std::string(5000, 'x') + " error\nnext failed\n"));  // word after 4096 bytes
  chunks.push_back(out(std::string(300, 'e') + "rror\xc3\xa9\n"));
  std::string many;
  for (int i = 0; i < 30; ++i) many += "panic " + std::to_string(i) + "\n";
  chunks.push_back(err(many));
  chunks.push_back(out("Exception last"));
  auto stored = store_chunks(storage, 8, true, std::move(chunks));
  const auto& lines = stored.contents().error_lines;
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], (ErrorLine{"ERROR: disk full", 2, 0}));
  EXPECT_EQ(lines[1], (ErrorLine{"next failed", 4, 0})) << "the long line used one number and was not picked";
  EXPECT_EQ(lines[2].line, 5u);
  EXPECT_EQ(lines[2].text, std::string(240, 'e'));
  EXPECT_EQ(lines[3], (ErrorLine{"panic 0", 1, 1}));
  EXPECT_EQ(lines[19], (ErrorLine{"panic 16", 17, 1}));
  // The whole stream is stored even after the list is full.
  EXPECT_EQ(fernquill::test::read_file(*stored.contents().stderr_result.path), many);
}

TEST_F(WriterTest, FinalLineWithoutNewlineIsTestedAtTheEnd) {
  auto stored = store_chunks(storage, 4, true, {err("one\ntwo\nKilled")});
  EXPECT_EQ(stored.contents().error_lines, (std::vector<ErrorLine>{{"Killed", 3, 1}}));
}

TEST(ErrorLinePick, PatternMatchesBytesWithAsciiCaseFolding) {
  struct Case {
    std::string line;
    bool picked;
  };
  const Case cases[] = {
      {"ERROR: disk full", true},  {"Errors: 0", true},        {"terror", true},
      {"java.lang.Exception", true}, {"step FAILED", true},   {"Permission Denied", true},
      {"cat: x: No such file or directory", true},           {"command NOT FOUND", true},
      {"Segmentation fault (core dumped)", true},            {"Out Of Memory", true},
      {"Traceback (most recent call last):", true},          {"errno", false},
      {"all good", false},         {"no such  file", false},  {"\xef\xbc\xa5RROR", false},
      {"kil led", false},          {"FATAL", true},           {"PANIC", true},
  };
  for (const auto& c : cases) {
    std::vector<ErrorLine> lines;
    error_line_pick(c.line, 7, 1, lines);
    EXPECT_EQ(lines.size(), c.picked ? 1u : 0u) << c.line;
  }
  std::vector<ErrorLine> lines;
  error_line_pick("bad \xff error\r\r", 1, 0, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "bad \xef\xbf\xbd error");

  // A 240-byte cut that falls inside a character leaves the character out.
  lines.clear();
  error_line_pick("error" + std::string(234, 'a') + "\xc3\xa9", 1, 0, lines);
  EXPECT_EQ(lines[0].text, "error" + std::string(234, 'a'));
}

TEST_F(WriterTest, FileStopsAtItsCapWithoutError) {
  storage = std::make_shared<OutputStorage>(temp / "capped", clock, 1000);
  std::vector<OutputChunk> chunks;
  for (int i = 0; i < 10; ++i) chunks.push_back(out(std::string(300, static_cast<char>('a' + i))));
  auto stored = store_chunks(storage, 100, true, std::move(chunks));
  const auto& r = stored.contents().stdout_result;
  ASSERT_TRUE(r.path);
  EXPECT_EQ(fs::file_size(*r.path), 1000u);
  EXPECT_EQ(r.stored_bytes, 1000u);
  EXPECT_TRUE(r.truncated);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(stored_output_members(stored.contents())["storeTruncated"], true);
}

TEST_F(WriterTest, LargeStreamIsWrittenWholeThroughTheBuffer) {
  std::vector<OutputChunk> chunks;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string chunk(32768, static_cast<char>('A' + i % 26));
    expected += chunk;
    chunks.push_back(out(std::move(chunk)));
  }
  auto stored = store_chunks(storage, 65536, true, std::move(chunks));
  EXPECT_EQ(stored.contents().stdout_result.stored_bytes, expected.size());
  EXPECT_EQ(fernquill::test::read_file(*stored.contents().stdout_result.path), expected);
}

TEST_F(WriterTest, ExistingNameIsNeverOverwritten) {
  boost::asio::io_context io;
  const auto taken = storage->dir() / "20260101T000000Z-feed-stdout.log";
  fs::create_directories(storage->dir());
  { std::ofstream(taken) << "keep"; }
  StreamStore store(0, 2, true, storage);
  std::optional<std::string> stem = "20260101T000000Z-feed";
  std::vector<ErrorLine> lines;
  test::run(io, store.write("fatal\n", stem, lines));
  const auto result = test::run(io, store.finish(lines));
  EXPECT_FALSE(result.path);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(*result.error, "creating " + taken.string() + ": File exists");
  EXPECT_EQ(fernquill::test::read_file(taken), "keep");
  EXPECT_EQ(lines, (std::vector<ErrorLine>{{"fatal", 1, 0}}));
  const auto snapshot = test::run(io, storage->index().snapshot());
  EXPECT_TRUE(snapshot.active.empty()) << "the admitted path is taken back";
}

TEST_F(WriterTest, DirectoryThatCannotBePreparedBecomesTheStoreError) {
  fernquill::test::TempDir other;
  const auto blocker = other.write("file", "x");
  storage = std::make_shared<OutputStorage>(blocker / "outputs", clock);
  auto stored = store_chunks(storage, 1, true, {out("ab")});
  const auto& r = stored.contents().stdout_result;
  EXPECT_FALSE(r.path);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("preparing the command output directory: creating private FernQuill directory: ", 0), 0u)
      << *r.error;
  EXPECT_EQ(stored_output_members(stored.contents())["storeError"], *r.error);
}

TEST_F(WriterTest, DroppedSummaryDeletesItsFilesKeptOneDoesNot) {
  boost::asio::io_context io;
  fs::path kept_path;
  {
    auto stored = store_chunks(storage, 1, true, {out("abc"), err("defg")});
    ASSERT_TRUE(stored.contents().stdout_result.path);
    const auto before = test::run(io, storage->index().snapshot());
    EXPECT_EQ(before.total, 7u);
    EXPECT_TRUE(before.active.empty());
    fs::remove(*stored.contents().stderr_result.path);  // someone else removed it
  }
  EXPECT_EQ(files_in_store(), 0u);
  EXPECT_EQ(test::run(io, storage->index().snapshot()).total, 4u) << "only the file it deleted lowers the total";

  auto stored = store_chunks(storage, 1, true, {out("abc")});
  auto contents = stored.keep();
  EXPECT_FALSE(stored.holds_contents());
  { StoredOutput gone = std::move(stored); }
  EXPECT_TRUE(fs::exists(*contents.stdout_result.path));

  auto discarded = store_chunks(storage, 1, true, {out("xyz")});
  const auto path = *discarded.contents().stdout_result.path;
  test::run(io, stored_output_discard(std::move(discarded)));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(WriterTest, FailedExecutionKeepsItsFilesAndNamesThem) {
  auto stored = store_chunks(storage, 1, true, {out("abc"), err("def")});
  const auto out_path = *stored.contents().stdout_result.path;
  const auto err_path = *stored.contents().stderr_result.path;
  const auto note = stored_output_failure_note(stored);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "the output received so far is kept in " + out_path.string() + " and " + err_path.string());
  { StoredOutput dropped = std::move(stored); }
  EXPECT_TRUE(fs::exists(out_path));
  EXPECT_TRUE(fs::exists(err_path));

  auto in_memory = store_chunks(storage, 100, true, {out("abc")});
  EXPECT_FALSE(stored_output_failure_note(in_memory));
}

TEST(StoredOutputMembers, ResultMembers) {
  StoredOutputContents c;
  c.stdout_result.path = "/h/.fernquill/outputs/x-stdout.log";
  c.stderr_result.error = "writing the stored output failed: No space left on device";
  c.error_lines = {{"fatal", 3, 0}, {"denied", 1, 1}};
  EXPECT_EQ(stored_output_members(c), nlohmann::json::parse(R"({
    "stdoutPath": "/h/.fernquill/outputs/x-stdout.log",
    "stderrPath": null,
    "errorLines": [{"stream": "stdout", "line": 3, "text": "fatal"},
                   {"stream": "stderr", "line": 1, "text": "denied"}],
    "storeError": "writing the stored output failed: No space left on device"})"));
  c.stdout_result.error = "first";
  EXPECT_EQ(stored_output_members(c)["storeError"], "first");
  EXPECT_FALSE(stored_output_members(c).contains("storeTruncated"));
}

}  // namespace
}  // namespace fernquill::output_store
