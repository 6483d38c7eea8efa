// The bounded output window and the cleanup-note joining.

#include <gtest/gtest.h>

#include <string>

#include "ssh/exec/output_window.h"

namespace fernquill::ssh {
namespace {

StreamOutput feed(std::uint64_t head, std::uint64_t tail, const std::string& bytes, std::size_t piece) {
  OutputWindow window(head, tail);
  for (std::size_t at = 0; at < bytes.size(); at += piece) window.push(std::string_view(bytes).substr(at, piece));
  return window.finish();
}

TEST(OutputWindowTest, KeepsHeadAndTailWhateverTheChunking) {
  struct Case {
    std::uint64_t head, tail;
    std::string input;
    std::string want_head, want_tail;
  };
  const Case cases[] = {
      {4, 4, "abcdefghij", "abcd", "ghij"},
      {4, 0, "abcdefghij", "abcd", ""},        // no tail: the rest is only counted
      {4, 4, "abcdefgh", "abcdefgh", ""},      // head + tail fits: nothing lost, all in head
      {0, 3, "abcdefghij", "", "hij"},
      {2, 5, "abcdefghijklmnopqrstuvwxyz", "ab", "vwxyz"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.input.size()}) {
      const StreamOutput out = feed(c.head, c.tail, c.input, piece);
      EXPECT_EQ(out.head, c.want_head) << c.input << " in pieces of " << piece;
      EXPECT_EQ(out.tail, c.want_tail) << c.input << " in pieces of " << piece;
      EXPECT_EQ(out.total, c.input.size());
      EXPECT_EQ(out.truncated(), c.want_head.size() + c.want_tail.size() != c.input.size());
    }
  }
}

TEST(OutputWindowTest, CutsSplitCharactersOnlyAfterAnOverflow) {
  // "€" is three bytes; the head limit falls after its first two.
  const std::string euro = "\xE2\x82\xAC";
  const StreamOutput cut = feed(3, 2, "a" + euro + "bcdef", 100);
  EXPECT_EQ(cut.head, "a");
  EXPECT_EQ(cut.tail, "ef");

  const StreamOutput whole = feed(3, 2, "a\xE2\x82", 100);
  EXPECT_EQ(whole.head, "a\xE2\x82");

  // A tail that starts inside a character loses the continuation bytes.
  const StreamOutput tail = feed(1, 3, "abcd" + euro + "x", 2);
  EXPECT_EQ(tail.tail, "x");
  const StreamOutput tail2 = feed(1, 4, "abcd" + euro + "x", 2);
  EXPECT_EQ(tail2.tail, euro + "x");
}

TEST(OutputWindowTest, MemoryStaysWithinTheLimitsForLongStreams) {
  OutputWindow window(1024, 1024);
  const std::string block(65536, 'x');
  for (int i = 0; i < 64; ++i) window.push(block);
  window.push("END");
  const StreamOutput out = window.finish();
  EXPECT_EQ(out.head.size(), 1024U);
  EXPECT_EQ(out.tail.size(), 1024U);
  EXPECT_TRUE(out.tail.ends_with("END"));
  EXPECT_EQ(out.total, 64U * 65536U + 3U);
}

TEST(OutputWindowTest, NotesJoinAndStopAt2048BytesOnACharacterBoundary) {
  std::string message;
  pump_note_append(message, "first");
  pump_note_append(message, "second");
  EXPECT_EQ(message, "first; second");

  std::string long_message(2046, 'a');
  pump_note_append(long_message, "");  // "; " brings it to 2048
  EXPECT_EQ(long_message.size(), 2048U);
  std::string accented(2040, 'a');
  pump_note_append(accented, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");  // é x4 after "; "
  EXPECT_EQ(accented.size(), 2048U);
  std::string odd(2045, 'a');
  pump_note_append(odd, "\xC3\xA9\xC3\xA9");  // 2045 + 2 + 4: byte 2048 is inside the first é
  EXPECT_EQ(odd.size(), 2047U);
  EXPECT_TRUE(odd.ends_with("; "));
}

}  // namespace
}  // namespace fernquill::ssh
