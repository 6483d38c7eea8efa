#include <gtest/gtest.h>

#include "path/home.h"
#include "path/path_compare.h"

namespace fernquill::path {
namespace {

TEST(UserHomeDirTest, BaseSelection) {
  struct Case {
    base::Environment::Vars vars;
    std::string expected;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ana"}, {"USERPROFILE", "/win"}}, "/home/ana/.fernquill/servers.toml"},
      {{{"HOME", ""}, {"USERPROFILE", "/win"}}, ".fernquill/servers.toml"},
      {{{"USERPROFILE", "/win"}}, "/win/.fernquill/servers.toml"},
      {{}, ".fernquill/servers.toml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_home_dir(".fernquill/servers.toml", base::Environment(c.vars)).string(), c.expected);
  }
  EXPECT_EQ(user_home_dir("/abs/file", base::Environment(base::Environment::Vars{{"HOME", "/home/ana"}})).string(), "/abs/file");
}

TEST(PathCompareTest, WindowsKeysAndEquivalence) {
  EXPECT_EQ(windows_path_key(R"(\\?\C:\Program Files\FernQuill)"), "c:/program files/fernquill");
  EXPECT_EQ(windows_path_key(R"(\\?\unc\Server\Share\x)"), "//server/share/x");
  EXPECT_EQ(windows_path_key(""), "");
  EXPECT_TRUE(paths_equivalent(R"(C:\Tools\Node.EXE)", "c:/tools/node.exe", true));
  EXPECT_FALSE(paths_equivalent(R"(C:\Tools\Node.EXE)", "c:/tools/node.exe", false));
  EXPECT_TRUE(paths_equivalent("/usr/bin/x", "/usr/bin/x", false));
}

}  // namespace
}  // namespace fernquill::path
