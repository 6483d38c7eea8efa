#include "routing/uuid_text.h"

#include <string>

#include <gtest/gtest.h>

#include "error_of.h"

namespace fernquill::routing {
namespace {

using testing::error_of;

TEST(UuidText, AcceptsTheFourForms) {
  const Uuid expected = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                         0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  for (const std::string text : {"67e5504410b1426f9247bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                                 "67e55044-10b1-426f-9247-bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                 "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_uuid_text(text), expected);
  }
  EXPECT_EQ(parse_uuid_text("00000000-0000-0000-0000-000000000000"), Uuid{});
}

TEST(UuidText, NamesTheFault) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e5504410b1426f9247bb680e5fe0cz", "invalid character: found `z` at 32"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-00", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 5: expected 12, found 11"},
      {"not a uuid", "invalid character: found `n` at 1"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 45"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of([&] { parse_uuid_text(c.input); }), c.message);
  }
}

}  // namespace
}  // namespace fernquill::routing
