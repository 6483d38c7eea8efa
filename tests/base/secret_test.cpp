#include "base/secret.h"

#include <gtest/gtest.h>

namespace fernquill::base {
namespace {

TEST(SecretStringTest, CopiesMovesAndClears) {
  SecretString a("hunter2");
  SecretString b = a;
  EXPECT_EQ(b.reveal(), "hunter2");
  SecretString c = std::move(a);
  EXPECT_EQ(c.reveal(), "hunter2");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from secrets are emptied
  c = SecretString(std::string(100, 'x'));
  EXPECT_EQ(c.size(), 100u);
  c.clear();
  EXPECT_TRUE(c.empty());
}

TEST(SecretStringTest, TakingOverAPlainStringWipesTheSource) {
  std::string plain = "a long enough secret to live on the heap";
  const char* buffer = plain.data();
  const std::size_t length = plain.size();
  SecretString secret(std::move(plain));
  EXPECT_EQ(secret.reveal(), "a long enough secret to live on the heap");
  // The source keeps its buffer (clear() does not free it) and it is zeroed.
  for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(buffer[i], '\0');
}

TEST(SecretStringTest, ClearZeroesTheBufferInPlace) {
  SecretString secret(std::string_view("a long enough secret to live on the heap"));
  const char* buffer = secret.reveal().data();
  const std::size_t length = secret.size();
  secret.clear();
  for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(buffer[i], '\0');
}

TEST(SecretBytesTest, HoldsAndWipes) {
  const std::uint8_t raw[] = {1, 2, 3};
  SecretBytes bytes{std::span<const std::uint8_t>(raw)};
  EXPECT_EQ(bytes.size(), 3u);
  SecretBytes moved = std::move(bytes);
  EXPECT_EQ(moved.reveal()[2], 3);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace fernquill::base
