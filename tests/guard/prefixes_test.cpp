#include <gtest/gtest.h>

#include "guard/lexer/lexer.h"
#include "guard/posix/prefixes.h"
#include "guard/syntax/builtins.h"

namespace fernquill::guard {
namespace {

struct Line {
  LexResult lexed;
  Words words;
  explicit Line(const std::string& text) : lexed(lex_command_line(text, ShellDialect::posix)) {
    for (const auto& t : lexed.tokens) words.push_back(&t.word);
  }
  Words args() const { return Words(words.begin() + 1, words.end()); }
};

std::vector<std::string> texts(const Words& words) {
  std::vector<std::string> out;
  for (const auto* w : words) out.push_back(w->value);
  return out;
}

TEST(GuardPrefixes, OptionScanner) {
  Line rm("rm foo -rf");
  ParsedOptions o = scan_command_options(rm.args(), {});
  EXPECT_EQ(o.short_options, "rf");
  EXPECT_EQ(texts(o.operands), std::vector<std::string>{"foo"});
  Line dashdash("rm -- -rf");
  EXPECT_EQ(texts(scan_command_options(dashdash.args(), {}).operands), std::vector<std::string>{"-rf"});
  Line chmod("chmod -rwx file");
  EXPECT_EQ(texts(scan_command_options(chmod.args(), {"", {}, true}).operands),
            (std::vector<std::string>{"-rwx", "file"}));
  Line help("x --help y");
  EXPECT_TRUE(scan_command_options(help.args(), {}).help_or_version);
  Line late("x y --help");
  EXPECT_FALSE(scan_command_options(late.args(), {}).help_or_version);
  Line eq("x --reference=a b");
  EXPECT_EQ(texts(scan_command_options(eq.args(), {"", {"reference"}, false}).operands), std::vector<std::string>{"b"});
  Line value("x --reference a b");
  EXPECT_EQ(texts(scan_command_options(value.args(), {"", {"reference"}, false}).operands),
            std::vector<std::string>{"b"});
  Line cluster("x -tnat -F y");
  ParsedOptions ipt = scan_command_options(cluster.args(), {"tACDIRNLXPEMS", {}, false});
  EXPECT_EQ(ipt.short_options, "tF");
  EXPECT_EQ(texts(ipt.operands), std::vector<std::string>{"y"});
}

TEST(GuardPrefixes, Assignments) {
  for (std::string ok : {"_A1=x", "A=", "B=$x"}) EXPECT_TRUE(parse_assignment(Line(ok).lexed.tokens[0].word)) << ok;
  for (std::string bad : {"=x", "A-B=x", "1X=2", "$A=x"})
    EXPECT_FALSE(parse_assignment(Line(bad).lexed.tokens[0].word)) << bad;
}

TEST(GuardPrefixes, PeelsWrappers) {
  ShellState state = initial_shell_state(nullptr);
  Line env("env FOO=1 BAR=2 rm -rf /x");
  PrefixScan s = peel_prefixes(env.words, state);
  EXPECT_EQ(s.env_operations.size(), 2u);
  EXPECT_EQ(texts(s.words), (std::vector<std::string>{"rm", "-rf", "/x"}));
  EXPECT_FALSE(s.direct);

  Line bad_env("env 1X=2 rm");
  EXPECT_EQ(texts(peel_prefixes(bad_env.words, state).words), (std::vector<std::string>{"1X=2", "rm"}));

  Line sudo("/usr/bin/sudo -u admin rm -rf /data");
  s = peel_prefixes(sudo.words, state);
  EXPECT_EQ(texts(s.words), (std::vector<std::string>{"rm", "-rf", "/data"}));
  ASSERT_EQ(s.env_operations.size(), 1u);
  EXPECT_EQ(s.env_operations[0].kind, EnvOperation::Kind::clear);

  Line keep("sudo -uadmin -E VAR=1 rm x");
  s = peel_prefixes(keep.words, state);
  ASSERT_EQ(s.env_operations.size(), 1u);
  EXPECT_EQ(s.env_operations[0].kind, EnvOperation::Kind::set);

  Line preserve("sudo --preserve-env=PATH,HOME cmd");
  s = peel_prefixes(preserve.words, state);
  ASSERT_EQ(s.env_operations.size(), 1u);
  EXPECT_EQ(s.env_operations[0].kept, (std::vector<std::string>{"PATH", "HOME"}));

  Line clear("env -i HOME=/tmp sh -c x");
  s = peel_prefixes(clear.words, state);
  ASSERT_EQ(s.env_operations.size(), 3u);
  EXPECT_EQ(s.env_operations[0].kind, EnvOperation::Kind::clear);
  EXPECT_EQ(s.env_operations[1].kind, EnvOperation::Kind::unset);
  EXPECT_EQ(s.env_operations[2].kind, EnvOperation::Kind::set);

  Line command("command exit");
  s = peel_prefixes(command.words, state);
  EXPECT_TRUE(s.direct);
  EXPECT_EQ(texts(s.words), std::vector<std::string>{"exit"});

  Line not_literal("sudo $CMD x");
  s = peel_prefixes(not_literal.words, state);
  EXPECT_EQ(s.words.size(), 2u);
  EXPECT_FALSE(s.words[0]->parts.empty());
}

TEST(GuardPrefixes, RebuildsSplitStrings) {
  ShellState state = initial_shell_state(nullptr);
  const std::string text = "env -S 'rm -rf /x' extra";
  Line line(text);
  PrefixScan s = peel_prefixes(line.words, state);
  ASSERT_TRUE(s.split);
  auto rebuilt = rebuild_with_split_string(s.split_request, text, line.words);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->text, "env rm -rf /x extra");
  ASSERT_EQ(rebuilt->positions.size(), rebuilt->text.size());
  EXPECT_EQ(rebuilt->positions[4], (Span{8, 9}));  // the "r" inside the quotes

  const std::string attached = "env -iS'a b'";
  Line line2(attached);
  s = peel_prefixes(line2.words, state);
  ASSERT_TRUE(s.split);
  EXPECT_EQ(rebuild_with_split_string(s.split_request, attached, line2.words)->text, "env -i a b");

  Line dynamic("env --split-string=\"$X\"");
  s = peel_prefixes(dynamic.words, state);
  ASSERT_TRUE(s.split);
  EXPECT_FALSE(rebuild_with_split_string(s.split_request, "env --split-string=\"$X\"", dynamic.words));
}

TEST(GuardBuiltins, Recognisers) {
  auto exit_check = [](const std::string& text) {
    Line l(text);
    return is_definite_exit(*l.words[0], l.args());
  };
  EXPECT_TRUE(exit_check("exit 1"));
  EXPECT_TRUE(exit_check("return"));
  EXPECT_FALSE(exit_check("exit $x"));
  EXPECT_FALSE(exit_check("exit 1 2"));
  EXPECT_FALSE(exit_check("exit 99999999999"));
  EXPECT_EQ(parse_loop_count("2"), 2u);
  EXPECT_EQ(parse_loop_count("+2"), 2u);
  EXPECT_FALSE(parse_loop_count("-1"));
  EXPECT_FALSE(parse_loop_count("x"));
  EXPECT_FALSE(parse_loop_count("99999999999999999999999"));
  EXPECT_EQ(single_expansion_name(Line("\"$D\"").lexed.tokens[0].word), "D");
  EXPECT_FALSE(single_expansion_name(Line("\"$D\"x").lexed.tokens[0].word));
  EXPECT_FALSE(single_expansion_name(Line("${D:-x}").lexed.tokens[0].word));
}

}  // namespace
}  // namespace fernquill::guard
