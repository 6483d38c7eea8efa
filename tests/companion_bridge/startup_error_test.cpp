#include "companion/client/startup_error.h"

#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fernquill::companion {
namespace {

void write_record(const std::filesystem::path& dir, const std::string& text, mode_t mode = 0600) {
  const auto file = dir / startup_error_file_name;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

TEST(StartupErrorRecord, ReasonOnlyFromAUsableRecordOfTheLastChild) {
  test::TempDir dir;
  const std::string reason512 = std::string(510, 'r') + "\xc3\xa9";  // 512 bytes, multi-byte allowed
  struct Case {
    std::string name;
    std::string record;
    bool cleared;
    std::optional<std::string> reason;
    mode_t mode = 0600;
  };
  const Case cases[] = {
      {"usable", R"({"error":"profile is invalid","pid":4242})", true, "profile is invalid"},
      {"512 bytes", "{\"error\":\"" + reason512 + "\",\"pid\":4242}", true, reason512},
      {"earlier daemon", R"({"error":"x","pid":4241})", true, std::nullopt},
      {"not cleared before the start", R"({"error":"x","pid":4242})", false, std::nullopt},
      {"line feed", R"({"error":"a\nb","pid":4242})", true, std::nullopt},
      {"tab", R"({"error":"a\tb","pid":4242})", true, std::nullopt},
      {"C1 control", "{\"error\":\"a\xc2\x85\",\"pid\":4242}", true, std::nullopt},
      {"513 bytes", "{\"error\":\"" + std::string(513, 'r') + "\",\"pid\":4242}", true, std::nullopt},
      {"empty reason", R"({"error":"","pid":4242})", true, std::nullopt},
      {"extra member", R"({"error":"x","pid":4242,"more":1})", true, std::nullopt},
      {"duplicate member", R"({"error":"x","error":"y","pid":4242})", true, std::nullopt},
      {"trailing text", R"({"error":"x","pid":4242} z)", true, std::nullopt},
      {"pid out of range", R"({"error":"x","pid":-1})", true, std::nullopt},
      {"oversized", "{\"error\":\"x\",\"pid\":4242}" + std::string(2049, ' '), true, std::nullopt},
      {"group readable", R"({"error":"x","pid":4242})", true, std::nullopt, 0640},
  };
  for (const auto& c : cases) {
    write_record(dir.path(), c.record, c.mode);
    const auto exit = startup_error_read(dir.path(), c.cleared, 4242);
    EXPECT_EQ(exit.reason(), c.reason) << c.name;
    const std::string expected = "local companion exited before readiness; inspect " +
                                 (dir.path() / "daemon.log").string() + (c.reason ? ": " + *c.reason : "");
    EXPECT_EQ(exit.message(), expected) << c.name;
  }
  startup_error_clear(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / startup_error_file_name));
  EXPECT_NO_THROW(startup_error_clear(dir.path()));
  EXPECT_FALSE(startup_error_read(dir.path(), true, 4242).reason());
}

}  // namespace
}  // namespace fernquill::companion
