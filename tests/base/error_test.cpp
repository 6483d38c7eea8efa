#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace fernquill::base {
namespace {

TEST(ErrorTest, WrapKeepsOutermostMessageExactAndChainBelow) {
  const Error inner = Error::from_errno(ENOENT);
  const Error outer = Error::wrap("opening /x", Error::wrap("reading catalog", inner));

  EXPECT_STREQ(outer.what(), "opening /x");
  ASSERT_EQ(outer.chain().size(), 3u);
  EXPECT_EQ(outer.chain()[1], "reading catalog");
  EXPECT_EQ(outer.full(), "opening /x: reading catalog: No such file or directory");
  EXPECT_EQ(outer.kind(), ErrorKind::not_found);
  EXPECT_EQ(outer.os_error(), ENOENT);
}

TEST(ErrorTest, WithContextWrapsErrorsAndSystemErrors) {
  try {
    with_context("outer", [] { throw Error("inner", ErrorKind::invalid_data); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "outer: inner");
    EXPECT_EQ(e.kind(), ErrorKind::invalid_data);
  }
  try {
    with_context("outer", [] { throw std::system_error(EACCES, std::generic_category()); });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "outer");
    EXPECT_EQ(e.kind(), ErrorKind::permission_denied);
  }
  EXPECT_EQ(with_context("unused", [] { return 7; }), 7);
}

}  // namespace
}  // namespace fernquill::base
