#include "base/text.h"

#include <gtest/gtest.h>

namespace fernquill::base {
namespace {

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_whitespace("  a b \t\n"), "a b");
  EXPECT_EQ(trim_whitespace("\u00a0\u3000x\u2028"), "x");
  EXPECT_EQ(trim_whitespace("\xff "), "\xff");  // invalid UTF-8 is kept
  EXPECT_TRUE(is_blank(" \u2003\r\n"));
  EXPECT_FALSE(is_blank(" .\u2003"));
}

TEST(TextTest, AsciiCaseFoldingLeavesOtherLettersAlone) {
  EXPECT_EQ(ascii_lower("Web-\u00c9"), "web-\u00c9");
  EXPECT_TRUE(ascii_iequals("LiNuX", "linux"));
  EXPECT_FALSE(ascii_iequals("linux", "linu"));
}

TEST(TextTest, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));        // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));    // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));        // truncated
}

}  // namespace
}  // namespace fernquill::base
