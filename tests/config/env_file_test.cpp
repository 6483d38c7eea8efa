#include "config/env_file.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace fernquill::config {
namespace {

TEST(EnvFileTest, ParsesTheUsualForms) {
  const base::Environment env(base::Environment::Vars{{"FROM_PROCESS", "proc"}});
  const std::string text =
      "# comment\n"
      "\n"
      "PLAIN=value with spaces   # trailing comment\n"
      "export EXPORTED=yes\n"
      "SINGLE='literal $FROM_PROCESS # kept'\n"
      "DOUBLE=\"line\\nnext \\\"q\\\" ${FROM_PROCESS}\"\n"
      "SUB=$PLAIN/x\n"
      "MULTI=\"a\nb\"\n"
      "EMPTY=\n"
      "HASH=a#b\n";
  const EnvEntries entries = parse_env_file(text, env);
  const EnvEntries expected = {
      {"PLAIN", "value with spaces"},
      {"EXPORTED", "yes"},
      {"SINGLE", "literal $FROM_PROCESS # kept"},
      {"DOUBLE", "line\nnext \"q\" proc"},
      {"SUB", "value with spaces/x"},
      {"MULTI", "a\nb"},
      {"EMPTY", ""},
      {"HASH", "a#b"},
  };
  EXPECT_EQ(entries, expected);
}

TEST(EnvFileTest, MalformedLinesAreRefusedWithoutTheirText) {
  const base::Environment env;
  for (const std::string text : {"NOEQUALS secret\n", "=value\n", "K=\"unterminated secret\n", "K='x' trailing\n",
                                 "K=a\"b\n"}) {
    try {
      parse_env_file(text, env);
      ADD_FAILURE() << text;
    } catch (const base::Error& e) {
      EXPECT_EQ(std::string(e.message()).find("secret"), std::string::npos);
      EXPECT_TRUE(e.message().starts_with("malformed line")) << e.message();
    }
  }
}

}  // namespace
}  // namespace fernquill::config
