#include "identity/transcript.h"

#include <gtest/gtest.h>

namespace fernquill::identity {
namespace {

TEST(TranscriptTest, FieldsAreLengthPrefixedBigEndian) {
  Transcript t = transcript_push_field({}, "ab");
  t = transcript_push_field(std::move(t), "");
  t = transcript_push_u64(std::move(t), 0x0102030405060708ULL);
  const Transcript expected = {0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(t, expected);
}

TEST(TranscriptTest, FieldBoundariesAreUnambiguous) {
  const Transcript a = transcript_push_field(transcript_push_field({}, "ab"), "c");
  const Transcript b = transcript_push_field(transcript_push_field({}, "a"), "bc");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace fernquill::identity
