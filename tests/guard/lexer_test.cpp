#include "guard/lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fernquill::guard {
namespace {

std::vector<std::string> words_of(const LexResult& r) {
  std::vector<std::string> out;
  for (const auto& t : r.tokens)
    if (t.kind == TokenKind::word) out.push_back(t.word.value);
  return out;
}

// Token kinds as a compact string: w word, o<k> operator, r<k> redirection,
// b block, c comma.
std::string shape(const LexResult& r) {
  std::string out;
  for (const auto& t : r.tokens) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case TokenKind::word:
        out += 'w';
        break;
      case TokenKind::block:
        out += 'b';
        break;
      case TokenKind::comma:
        out += 'c';
        break;
      case TokenKind::op:
        out += 'o' + std::to_string(t.kind_code);
        break;
      case TokenKind::redirection:
        out += 'r' + std::to_string(t.kind_code);
        break;
    }
  }
  return out;
}

struct ShapeCase {
  std::string text;
  ShellDialect dialect;
  std::string shape;
};

TEST(GuardLexer, TokenShapes) {
  const std::vector<ShapeCase> cases = {
      {"echo a#b", ShellDialect::posix, "w w"},
      {"echo #b", ShellDialect::posix, "w"},
      {"2>&1", ShellDialect::posix, "r6 w"},
      {"2abc", ShellDialect::posix, "w"},
      {"a&&b", ShellDialect::posix, "w o2 w"},
      {"a&b", ShellDialect::cmd, "w o0 w"},
      {"a;b", ShellDialect::cmd, "w"},
      {"a,\nb", ShellDialect::powershell, "w c w"},
      {"a\nb", ShellDialect::powershell, "w o1 w"},
      {"a ;; b ;& c ;;& d", ShellDialect::posix, "w o8 w o8 w o8 w"},
      {"a <<<x", ShellDialect::posix, "w r8 w"},
      {"a &>x &>>y >|z <>w", ShellDialect::posix, "w r4 w r5 w r4 w r3 w"},
      {"a >>x <y", ShellDialect::powershell, "w r5 w r2 w"},
      {"a *>x", ShellDialect::powershell, "w r4 w"},
      {"a <<x", ShellDialect::powershell, "w r2 r2 w"},
      {"a |b || c", ShellDialect::posix, "w o4 w o3 w"},
      {"if ($a) { x } else { y }", ShellDialect::powershell, "w o6 w o7 b w b"},
      {"a <# c #> b", ShellDialect::powershell, "w w"},
  };
  for (const auto& c : cases) {
    LexResult r = lex_command_line(c.text, c.dialect);
    EXPECT_TRUE(r.reason.empty()) << c.text << ": " << r.reason;
    EXPECT_EQ(shape(r), c.shape) << c.text;
  }
}

struct WordCase {
  std::string text;
  ShellDialect dialect;
  std::vector<std::string> words;
};

TEST(GuardLexer, QuoteRemovalAndEscapes) {
  const std::vector<WordCase> cases = {
      {"'it''s'", ShellDialect::powershell, {"it's"}},
      {"'it''s'", ShellDialect::posix, {"its"}},
      {"\"a\\q\"", ShellDialect::posix, {"a\\q"}},
      {"a\\q", ShellDialect::posix, {"aq"}},
      {"\"\\$x\\\"\\\\\"", ShellDialect::posix, {"$x\"\\"}},
      {"$'\\x41\\101\\u00e9'", ShellDialect::posix, {"AA\xC3\xA9"}},
      {"$'\\xZ'", ShellDialect::posix, {"\\xZ"}},
      {"$'a\\'b'", ShellDialect::posix, {"a'b"}},
      {"\"a\"\"b\"", ShellDialect::powershell, {"a\"b"}},
      {"a`tb", ShellDialect::powershell, {"a\tb"}},
      {"x^&y", ShellDialect::cmd, {"x&y"}},
      {"'a b' c", ShellDialect::cmd, {"'a", "b'", "c"}},
      {"ab\\\ncd", ShellDialect::posix, {"abcd"}},
  };
  for (const auto& c : cases) {
    LexResult r = lex_command_line(c.text, c.dialect);
    EXPECT_TRUE(r.reason.empty()) << c.text << ": " << r.reason;
    EXPECT_EQ(words_of(r), c.words) << c.text;
  }
}

TEST(GuardLexer, SpansPointAtSourceBytes) {
  LexResult r = lex_command_line("rm 'a b'\\c", ShellDialect::posix);
  ASSERT_EQ(r.tokens.size(), 2u);
  const ShellWord& w = r.tokens[1].word;
  EXPECT_EQ(w.value, "a bc");
  ASSERT_EQ(w.spans.size(), 4u);
  EXPECT_EQ(w.spans[0], (Span{4, 5}));
  EXPECT_EQ(w.spans[3], (Span{8, 10}));
  EXPECT_EQ(w.start, 3u);
  EXPECT_EQ(w.end, 10u);
  EXPECT_TRUE(w.quoted);
}

TEST(GuardLexer, GlobStarsFollowQuoting) {
  auto stars = [](const std::string& text, ShellDialect d) {
    LexResult r = lex_command_line(text, d);
    return r.tokens.back().word.glob_stars.size();
  };
  EXPECT_EQ(stars("rm -rf \"*\"", ShellDialect::posix), 0u);
  EXPECT_EQ(stars("rm -rf \\*", ShellDialect::posix), 0u);
  EXPECT_EQ(stars("rm -rf /*", ShellDialect::posix), 1u);
  EXPECT_EQ(stars("Remove-Item \"*\"", ShellDialect::powershell), 1u);
  EXPECT_EQ(stars("del ^*", ShellDialect::cmd), 0u);
  EXPECT_EQ(stars("del \"*\"", ShellDialect::cmd), 1u);
}

TEST(GuardLexer, TildeBecomesHomePart) {
  auto home_parts = [](const std::string& text, ShellDialect d) {
    LexResult r = lex_command_line(text, d);
    std::size_t n = 0;
    for (const auto& p : r.tokens.back().word.parts) n += p.expansion.kind == ExpansionKind::home;
    return n;
  };
  EXPECT_EQ(home_parts("~/x", ShellDialect::posix), 1u);
  EXPECT_EQ(home_parts("FOO=~/x", ShellDialect::posix), 1u);
  EXPECT_EQ(home_parts("a~", ShellDialect::posix), 0u);
  EXPECT_EQ(home_parts("'~'/x", ShellDialect::posix), 0u);
  EXPECT_EQ(home_parts("~user", ShellDialect::posix), 0u);
  EXPECT_EQ(home_parts("'~'", ShellDialect::powershell), 1u);
  EXPECT_EQ(home_parts("~\\x", ShellDialect::powershell), 1u);
}

TEST(GuardLexer, ExpansionsAndSubstitutions) {
  LexResult r = lex_command_line("echo $(( $(id -u) + 1 )) ${HOME:-/root} ${#HOME} $10", ShellDialect::posix);
  ASSERT_TRUE(r.reason.empty()) << r.reason;
  const auto& arith = r.tokens[1].word.parts.at(0).expansion;
  EXPECT_EQ(arith.kind, ExpansionKind::opaque);
  ASSERT_EQ(arith.substitutions.size(), 1u);
  const auto& def = r.tokens[2].word.parts.at(0).expansion;
  EXPECT_EQ(def.kind, ExpansionKind::parameter);
  EXPECT_EQ(def.name, "HOME");
  EXPECT_EQ(def.modifier, ParameterModifier::default_value);
  EXPECT_EQ(def.default_word, "/root");
  EXPECT_EQ(r.tokens[3].word.parts.at(0).expansion.kind, ExpansionKind::opaque);
  EXPECT_EQ(r.tokens[4].word.parts.at(0).expansion.name, "1");
  EXPECT_EQ(r.tokens[4].word.value, "$10");

  LexResult sub = lex_command_line("echo $( (a) ) $((a) ) \"$(echo \")\")\"", ShellDialect::posix);
  ASSERT_TRUE(sub.reason.empty()) << sub.reason;
  EXPECT_EQ(sub.tokens[1].word.parts.at(0).expansion.kind, ExpansionKind::command_substitution);
  EXPECT_EQ(sub.tokens[2].word.parts.at(0).expansion.kind, ExpansionKind::command_substitution);
  EXPECT_EQ(sub.tokens.size(), 4u);

  LexResult ps = lex_command_line("echo $env:PATH $1 $? ${C:\\dir}", ShellDialect::powershell);
  ASSERT_TRUE(ps.reason.empty());
  EXPECT_EQ(ps.tokens[1].word.parts.at(0).expansion.name, "env:PATH");
  EXPECT_TRUE(ps.tokens[2].word.parts.empty());
  EXPECT_TRUE(ps.tokens[3].word.parts.empty());
  EXPECT_EQ(ps.tokens[4].word.parts.at(0).expansion.name, "C:\\dir");

  LexResult cmd = lex_command_line("echo %USERPROFILE%\\x 100%", ShellDialect::cmd);
  ASSERT_TRUE(cmd.reason.empty());
  EXPECT_EQ(cmd.tokens[1].word.parts.at(0).expansion.name, "USERPROFILE");
  EXPECT_TRUE(cmd.tokens[2].word.parts.empty());
}

TEST(GuardLexer, HereDocuments) {
  LexResult r = lex_command_line("cat <<EOF\n$(rm -rf /)\n  EOF\nEOF\necho", ShellDialect::posix);
  ASSERT_TRUE(r.reason.empty()) << r.reason;
  EXPECT_EQ(shape(r), "w r0 w o1 w");
  ASSERT_EQ(r.here_documents.size(), 1u);
  EXPECT_EQ(r.here_documents.begin()->second.size(), 1u);

  LexResult quoted = lex_command_line("cat <<'EOF'\n$(rm -rf /)\nEOF\n", ShellDialect::posix);
  ASSERT_TRUE(quoted.reason.empty());
  EXPECT_TRUE(quoted.here_documents.empty());

  LexResult escaped = lex_command_line("cat <<EOF\n\\$(x)\nEOF\n", ShellDialect::posix);
  EXPECT_TRUE(escaped.here_documents.empty());

  LexResult tabs = lex_command_line("cat <<-EOF\n\t\tEOF\n", ShellDialect::posix);
  EXPECT_TRUE(tabs.reason.empty());

  LexResult two = lex_command_line("cat <<A <<B\na\nA\nb\nB\necho", ShellDialect::posix);
  EXPECT_TRUE(two.reason.empty());
  EXPECT_EQ(words_of(two), (std::vector<std::string>{"cat", "A", "B", "echo"}));

  LexResult nested = lex_command_line("x=$(cat <<EOF\nbody\nEOF\n)\necho", ShellDialect::posix);
  EXPECT_TRUE(nested.reason.empty()) << nested.reason;
}

struct ReasonCase {
  std::string text;
  ShellDialect dialect;
  Sentence reason;
};

TEST(GuardLexer, StopsWithFixedSentences) {
  const std::vector<ReasonCase> cases = {
      {std::string("echo a\0b", 8), ShellDialect::posix, reason::nul},
      {std::string("echo a\\\0b", 9), ShellDialect::posix, reason::nul},
      {std::string("echo \"\\\0\"", 9), ShellDialect::posix, reason::nul},
      {std::string("echo `\0", 7), ShellDialect::powershell, reason::nul},
      {std::string("echo ^\0", 7), ShellDialect::cmd, reason::nul},
      {"echo 'abc", ShellDialect::posix, reason::unterminated_quote},
      {"echo abc\\", ShellDialect::posix, reason::ends_in_escape},
      {"echo \"abc\\", ShellDialect::posix, reason::ends_in_escape},
      {"echo $'abc\\", ShellDialect::posix, reason::ends_in_ansi_escape},
      {"echo $'\\U110000'", ShellDialect::posix, reason::invalid_ansi_escape},
      {"echo $'\\ud800'", ShellDialect::posix, reason::invalid_ansi_escape},
      {"a <# b", ShellDialect::powershell, reason::ps_block_comment},
      {"a @'\nbody", ShellDialect::powershell, reason::ps_here_string},
      {"a { b", ShellDialect::powershell, reason::ps_script_block},
      {"echo $(a", ShellDialect::posix, reason::unterminated_expansion},
      {"echo ${a", ShellDialect::posix, reason::unterminated_expansion},
      {"echo `a", ShellDialect::posix, reason::unterminated_backtick},
      {"cat <<\n", ShellDialect::posix, reason::heredoc_delimiter},
      {"cat <<EOF", ShellDialect::posix, reason::heredoc_delimiter},
      {"cat <<EOF\nbody\n", ShellDialect::posix, reason::heredoc_terminator},
      {"cat <<EOF\n$(a\nEOF\n)", ShellDialect::posix, reason::heredoc_expansion},
      {"cat <<EOF\n$(a\nEOF\n", ShellDialect::posix, reason::unterminated_expansion},
      {"cat <<EOF\n`a\nEOF\n`", ShellDialect::posix, reason::heredoc_backtick},
      {"x=$(cat <<EOF)\nbody\nEOF\n", ShellDialect::posix, reason::nested_heredoc},
      {"echo a`", ShellDialect::powershell, reason::ends_in_escape},
  };
  for (const auto& c : cases) {
    LexResult r = lex_command_line(c.text, c.dialect);
    EXPECT_EQ(r.reason, c.reason) << c.text;
  }
}

TEST(GuardLexer, KeepsTokensBeforeTheProblem) {
  LexResult r = lex_command_line("rm -rf / ; echo 'abc", ShellDialect::posix);
  EXPECT_EQ(r.reason, reason::unterminated_quote);
  EXPECT_EQ(words_of(r), (std::vector<std::string>{"rm", "-rf", "/", "echo"}));
}

TEST(GuardLexer, NestingLimitOfExpansions) {
  auto nest = [](int levels) {
    std::string text = "echo ";
    for (int i = 0; i < levels; ++i) text += "$(";
    text += "x";
    for (int i = 0; i < levels; ++i) text += ")";
    return lex_command_line(text, ShellDialect::posix).reason;
  };
  EXPECT_TRUE(nest(24).empty());
  EXPECT_EQ(nest(25), reason::expansion_nesting);
}

TEST(GuardLexer, PowerShellHereStrings) {
  LexResult r = lex_command_line("x @'\nrm *\n'@ y", ShellDialect::powershell);
  ASSERT_TRUE(r.reason.empty()) << r.reason;
  EXPECT_EQ(words_of(r), (std::vector<std::string>{"x", "rm *", "y"}));
  EXPECT_EQ(r.tokens[1].word.glob_stars.size(), 1u);
  LexResult plain = lex_command_line("x @'a'", ShellDialect::powershell);
  EXPECT_EQ(words_of(plain), (std::vector<std::string>{"x", "@a"}));
  LexResult exp = lex_command_line("x @\"\n$HOME\\a\n\"@", ShellDialect::powershell);
  ASSERT_EQ(exp.tokens.size(), 2u);
  EXPECT_EQ(exp.tokens[1].word.parts.size(), 1u);
}

TEST(GuardLexer, DashReadingDiffers) {
  LexResult bash = lex_command_line("echo $'\\' ; rm -rf /\n'", ShellDialect::posix, PosixReading::bash);
  EXPECT_TRUE(bash.reading_differs);
  EXPECT_TRUE(bash.reason.empty());
  EXPECT_EQ(words_of(bash).size(), 2u);
  LexResult dash = lex_command_line("echo $'\\' ; rm -rf /\n'", ShellDialect::posix, PosixReading::dash);
  EXPECT_EQ(dash.reason, reason::unterminated_quote);
  EXPECT_EQ(words_of(dash), (std::vector<std::string>{"echo", "$\\", "rm", "-rf", "/"}));
  LexResult amp = lex_command_line("cd /tmp &>/dev/null", ShellDialect::posix, PosixReading::dash);
  EXPECT_EQ(shape(amp), "w w o5 r4 w");
  EXPECT_EQ(lex_command_line("cat <<< x", ShellDialect::posix, PosixReading::dash).reason,
            reason::heredoc_delimiter);
  EXPECT_FALSE(lex_command_line("echo 'a' \"$b\"", ShellDialect::posix).reading_differs);
}

TEST(GuardLexer, WordsStartWith) {
  LexResult r = lex_command_line("'ufw' disable $x", ShellDialect::posix);
  std::vector<const ShellWord*> words;
  for (const auto& t : r.tokens) words.push_back(&t.word);
  EXPECT_TRUE(words_start_with(words, {"ufw", "disable"}));
  EXPECT_FALSE(words_start_with(words, {"ufw", "disable", "$x"}));
  EXPECT_FALSE(words_start_with(words, {"ufw", "disable", "x", "y"}));
}

}  // namespace
}  // namespace fernquill::guard
