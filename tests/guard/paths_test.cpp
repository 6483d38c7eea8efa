#include <gtest/gtest.h>

#include "guard/lexer/lexer.h"
#include "guard/paths/expansion.h"
#include "guard/paths/facts.h"
#include "guard/paths/resolved_path.h"
#include "guard/paths/shell_state.h"

namespace fernquill::guard {
namespace {

std::string show(const std::optional<ResolvedPath>& p) {
  if (!p) return "none";
  std::string out;
  switch (p->root) {
    case PathRoot::Posix:
      out = "/";
      break;
    case PathRoot::Drive:
      out = std::string(1, p->drive) + ":";
      break;
    case PathRoot::Home:
      out = "~";
      break;
    case PathRoot::SystemRoot:
      out = "%sys%";
      break;
    case PathRoot::Unprotected:
      out = "%tmp%";
      break;
  }
  for (const auto& c : p->components) out += "[" + c + "]";
  return out;
}

ResolvedPath posix_path(std::vector<std::string> components) { return {std::move(components), PathRoot::Posix, 0}; }

struct ResolveCase {
  std::string text;
  ShellDialect dialect;
  std::string expected;
};

TEST(GuardPaths, ResolvesTexts) {
  ResolvedPath srv = posix_path({"srv"});
  ResolvedPath drive_c{{"x"}, PathRoot::Drive, 'c'};
  const std::vector<ResolveCase> cases = {
      {"/", ShellDialect::posix, "/"},
      {"//etc/./", ShellDialect::posix, "/[etc]"},
      {"/../etc", ShellDialect::posix, "/[etc]"},
      {"/tmp/../etc/.", ShellDialect::posix, "/[etc]"},
      {"app/../logs", ShellDialect::posix, "/[srv][logs]"},
      {"", ShellDialect::posix, "none"},
      {"C:\\Windows\\System32", ShellDialect::powershell, "c:[windows][system32]"},
      {"c:/windows", ShellDialect::powershell, "c:[windows]"},
      {"\\\\?\\C:\\WINDOWS", ShellDialect::powershell, "c:[windows]"},
      {"//./c:/x", ShellDialect::powershell, "c:[x]"},
      {"C:x", ShellDialect::powershell, "none"},
      {"\\\\server\\share\\x", ShellDialect::powershell, "none"},
      {"\\Windows", ShellDialect::powershell, "c:[windows]"},
  };
  for (const auto& c : cases) {
    const ResolvedPath* candidate = is_windows_dialect(c.dialect) ? &drive_c : &srv;
    EXPECT_EQ(show(resolve_path_text(c.text, {}, c.dialect, candidate, nullptr)), c.expected) << c.text;
  }
  EXPECT_EQ(show(resolve_path_text("etc", {}, ShellDialect::posix, nullptr, nullptr)), "none");
  ResolvedPath home{{}, PathRoot::Home, 0};
  EXPECT_EQ(show(resolve_path_text("/..", {}, ShellDialect::posix, nullptr, &home)), "none");
  EXPECT_EQ(show(resolve_path_text("x", {}, ShellDialect::posix, nullptr, &home)), "none");
  EXPECT_EQ(show(resolve_path_text("/etc/*", {5}, ShellDialect::posix, nullptr, nullptr)), "/[etc][*]");
  EXPECT_EQ(show(resolve_path_text("/etc/*", {}, ShellDialect::posix, nullptr, nullptr)), "/[etc][./*]");
  EXPECT_EQ(show(resolve_path_text("C:\\*", {}, ShellDialect::powershell, nullptr, nullptr)), "none");
  EXPECT_EQ(show(resolve_path_text("/x/**", {3, 4}, ShellDialect::posix, nullptr, nullptr)), "/[x][*]");
  EXPECT_EQ(show(resolve_path_text("C:\\x\\*.*", {5}, ShellDialect::cmd, nullptr, nullptr)), "c:[x][*]");
  EXPECT_EQ(show(resolve_path_text("C:\\x\\*.*", {5}, ShellDialect::powershell, nullptr, nullptr)), "c:[x][\\*.\\*]");
  EXPECT_EQ(show(resolve_path_text("/e*", {2}, ShellDialect::posix, nullptr, nullptr)), "/[/e*]");
  EXPECT_EQ(show(resolve_path_text("/e*?", {3}, ShellDialect::posix, nullptr, nullptr)), "/[/e\\*?]");
}

struct ClassCase {
  std::string text;
  std::vector<std::size_t> stars;
  ProtectionClass cls;
  bool expected;
};

TEST(GuardPaths, ProtectionClasses) {
  const std::vector<ClassCase> cases = {
      {"/", {}, ProtectionClass::ProtectedTree, true},
      {"/*", {1}, ProtectionClass::ProtectedTree, true},
      {"/etc/ssh/*", {9}, ProtectionClass::ProtectedTree, true},
      {"/etc/ssh/*", {9}, ProtectionClass::CriticalFiles, true},
      {"/etc/ssh/sshd_config", {}, ProtectionClass::ProtectedTree, false},
      {"/etc/ssh/sshd_config", {}, ProtectionClass::CriticalFiles, false},
      {"/etc/*", {5}, ProtectionClass::ProtectedTree, true},
      {"/etc/*", {5}, ProtectionClass::CriticalFiles, false},
      {"/etc/*", {}, ProtectionClass::ProtectedTree, false},
      {"/boot/grub", {}, ProtectionClass::ProtectedTree, true},
      {"/usr/local", {}, ProtectionClass::ProtectedTree, false},
      {"/dev/sda", {}, ProtectionClass::BlockDevice, true},
      {"/dev/nvme0n1", {}, ProtectionClass::BlockDevice, true},
      {"/dev/dm-3", {}, ProtectionClass::BlockDevice, true},
      {"/dev/mapper/root", {}, ProtectionClass::BlockDevice, true},
      {"/dev/sd*", {7}, ProtectionClass::BlockDevice, true},
      {"/dev/null", {}, ProtectionClass::BlockDevice, false},
      {"/dev/tty", {}, ProtectionClass::BlockDevice, false},
      {"/dev/*", {5}, ProtectionClass::BlockDevice, false},
      {"/root", {}, ProtectionClass::ProtectedDirectory, true},
      {"/root/.ssh/authorized_keys", {}, ProtectionClass::CriticalFiles, false},
      {"/", {}, ProtectionClass::AuthorizedKeysFile, false},
  };
  for (const auto& c : cases) {
    auto p = resolve_path_text(c.text, c.stars, ShellDialect::posix, nullptr, nullptr);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(path_in_class(c.cls, *p), c.expected) << c.text << " class " << static_cast<int>(c.cls);
  }
  ResolvedPath keys{{".ssh", "authorized_keys"}, PathRoot::Home, 0};
  EXPECT_TRUE(path_in_class(ProtectionClass::CriticalFiles, keys));
  EXPECT_TRUE(path_in_class(ProtectionClass::AuthorizedKeysFile, keys));
  ResolvedPath d_windows{{"windows"}, PathRoot::Drive, 'd'};
  EXPECT_FALSE(path_in_class(ProtectionClass::ProtectedTree, d_windows));
  ResolvedPath d_root{{}, PathRoot::Drive, 'd'};
  EXPECT_TRUE(path_in_class(ProtectionClass::ProtectedTree, d_root));
  ResolvedPath sys{{"system32"}, PathRoot::SystemRoot, 0};
  EXPECT_TRUE(path_in_class(ProtectionClass::ProtectedTree, sys));
  ResolvedPath tmp{{}, PathRoot::Unprotected, 0};
  EXPECT_FALSE(path_in_class(ProtectionClass::ProtectedTree, tmp));
}

class GuardState : public ::testing::Test {
 protected:
  ShellState state = initial_shell_state(nullptr);
  std::vector<LexResult> keep;

  const ShellWord& word(const std::string& text, ShellDialect d = ShellDialect::posix) {
    keep.push_back(lex_command_line(text, d));
    return keep.back().tokens.at(0).word;
  }

  void at(std::vector<std::pair<std::string, bool>> dirs) {
    state.candidates.clear();
    for (auto& [text, uncertain] : dirs) {
      auto p = resolve_path_text(text, {}, ShellDialect::posix, nullptr, nullptr);
      add_directory_candidate(state.candidates, std::make_shared<const ResolvedPath>(*p), uncertain);
    }
  }

  ProtectionReach reach(const std::string& text, ProtectionClass cls = ProtectionClass::ProtectedTree) {
    return path_reaches_class(PathOperand{&word(text), 0, false}, ShellDialect::posix, state, cls);
  }
};

TEST_F(GuardState, ReachThroughCandidates) {
  at({{"/", false}});
  EXPECT_EQ(reach("etc"), ProtectionReach::Definite);
  at({{"/", true}, {"/home/u", false}});
  EXPECT_EQ(reach("etc"), ProtectionReach::Possible);
  state.candidates = {{nullptr, false}};
  EXPECT_EQ(reach("etc"), ProtectionReach::None);
  EXPECT_EQ(reach("$V/"), ProtectionReach::Definite);
  EXPECT_EQ(reach("$V/bin"), ProtectionReach::Definite);
  EXPECT_EQ(reach("~"), ProtectionReach::Definite);
  EXPECT_EQ(reach("$HOME/.."), ProtectionReach::None);
  EXPECT_EQ(reach("/srv/$(x)"), ProtectionReach::None);
  std::string huge = "/" + std::string(40000, 'a');
  EXPECT_EQ(reach(huge), ProtectionReach::None);
}

TEST_F(GuardState, DirectoryChanges) {
  at({{"/", false}, {"/srv", true}});
  ShellState s = state;
  change_directory(s, PathOperand{&word("etc"), 0, false}, ShellDialect::posix);
  ASSERT_EQ(s.candidates.size(), 2u);
  EXPECT_EQ(show(*s.candidates[0].path), "/[etc]");
  EXPECT_FALSE(s.candidates[0].uncertain);
  EXPECT_EQ(show(*s.candidates[1].path), "/[srv][etc]");
  EXPECT_TRUE(s.candidates[1].uncertain);
  s = state;
  change_directory(s, PathOperand{&word("/etc"), 0, false}, ShellDialect::posix);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_FALSE(s.candidates[0].uncertain);
  for (std::string op : {"-", "x*", "$(pwd)"}) {
    s = state;
    change_directory(s, PathOperand{&word(op), 0, false}, ShellDialect::posix);
    EXPECT_FALSE(s.candidates[0].path) << op;
  }
  s = state;
  assign_variable(s, "D", {PathFact::Tag::Texts, {"a", "b", "c"}, {}}, ShellDialect::posix);
  change_directory(s, PathOperand{&word("$D"), 0, false}, ShellDialect::posix);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_FALSE(s.candidates[0].path);
  s = state;
  assign_variable(s, "D", {PathFact::Tag::Texts, {"/a", "/b", "/c"}, {}}, ShellDialect::posix);
  change_directory(s, PathOperand{&word("$D"), 0, false}, ShellDialect::posix);
  EXPECT_EQ(s.candidates.size(), 3u);
  s = state;
  change_directory(s, std::nullopt, ShellDialect::posix);
  ASSERT_EQ(s.candidates.size(), 1u);
  EXPECT_EQ(show(*s.candidates[0].path), "~");
}

TEST_F(GuardState, DriveChangesOfTheCommandPrompt) {
  state.candidates.clear();
  add_directory_candidate(state.candidates, std::make_shared<const ResolvedPath>(ResolvedPath{{"x"}, PathRoot::Drive, 'c'}),
                          false);
  add_directory_candidate(state.candidates, std::make_shared<const ResolvedPath>(ResolvedPath{{"y"}, PathRoot::Drive, 'd'}),
                          true);
  add_directory_candidate(state.candidates, std::make_shared<const ResolvedPath>(ResolvedPath{{}, PathRoot::Home, 0}), false);
  change_drive_directory(state, PathOperand{&word("D:\\work", ShellDialect::cmd), 0, false});
  ASSERT_EQ(state.candidates.size(), 3u);
  EXPECT_EQ(show(*state.candidates[0].path), "c:[x]");
  EXPECT_EQ(show(*state.candidates[1].path), "d:[work]");
  EXPECT_FALSE(state.candidates[1].uncertain);
  EXPECT_FALSE(state.candidates[2].path);
}

TEST_F(GuardState, ExpansionModes) {
  at({{"/srv", false}});
  ChoiceVariables none;
  auto expand = [&](const std::string& text, ExpansionMode mode) -> std::string {
    const ShellWord& w = word(text);
    ChoiceVariables choices = collect_choice_variables(w, 0, ShellDialect::posix, state);
    auto e = expand_path_word(w, 0, ShellDialect::posix, state, state.candidates[0].path.get(), mode, choices, 0);
    if (!e) return "fail";
    return (e->base ? show(*e->base) + "+" : std::string()) + e->text;
  };
  EXPECT_EQ(expand("~/x", ExpansionMode::empty), "~+/x");
  EXPECT_EQ(expand("$HOME/x", ExpansionMode::exact), "~+/x");
  EXPECT_EQ(expand("x$HOME", ExpansionMode::empty), "xfernquill-unknown-component");
  EXPECT_EQ(expand("$V/etc", ExpansionMode::empty), "/etc");
  EXPECT_EQ(expand("$V/etc", ExpansionMode::placeholder), "fernquill-unknown-component/etc");
  EXPECT_EQ(expand("$V/etc", ExpansionMode::exact), "fail");
  EXPECT_EQ(expand("${V:-/srv}", ExpansionMode::empty), "/srv");
  EXPECT_EQ(expand("${V:-/srv}", ExpansionMode::placeholder), "fernquill-unknown-component");
  EXPECT_EQ(expand("${V:?}", ExpansionMode::empty), "fernquill-unknown-component");
  EXPECT_EQ(expand("$PWD/x", ExpansionMode::exact), "/[srv]+/x");
  EXPECT_EQ(expand("a$(b)", ExpansionMode::empty), "fail");
  assign_variable(state, "D", {PathFact::Tag::Texts, {"/a", "/b", "/c"}, {}}, ShellDialect::posix);
  assign_variable(state, "E", {PathFact::Tag::Texts, {"x", "y"}, {}}, ShellDialect::posix);
  EXPECT_EQ(expand("$D/$E", ExpansionMode::empty), "fernquill-unknown-component/fernquill-unknown-component");
  const ShellWord& d = word("$D");
  ChoiceVariables choices = collect_choice_variables(d, 0, ShellDialect::posix, state);
  EXPECT_EQ(choices.combinations, 3u);
  auto second = expand_path_word(d, 0, ShellDialect::posix, state, nullptr, ExpansionMode::exact, choices, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "/b");
  assign_variable(state, "S", PathFact::text("*"), ShellDialect::posix);
  const ShellWord& unquoted = word("$S");
  EXPECT_EQ(expand_path_word(unquoted, 0, ShellDialect::posix, state, nullptr, ExpansionMode::empty, none, 0)->stars.size(), 1u);
  const ShellWord& quoted = word("\"$S\"");
  EXPECT_EQ(expand_path_word(quoted, 0, ShellDialect::posix, state, nullptr, ExpansionMode::empty, none, 0)->stars.size(), 0u);
}

TEST_F(GuardState, AssignmentValues) {
  auto value = [&](const std::string& text) { return evaluate_value_word(state, word(text), 2); };
  PathFact ssh = value("X=$HOME/.ssh");
  ASSERT_EQ(ssh.tag, PathFact::Tag::Path);
  EXPECT_EQ(show(*ssh.paths[0]), "~[.ssh]");
  EXPECT_EQ(value("X=/etc/$Y").tag, PathFact::Tag::Unknown);
  assign_variable(state, "Y", PathFact::text("ssh"), ShellDialect::posix);
  EXPECT_EQ(value("X=/etc/$Y"), PathFact::text("/etc/ssh"));
  EXPECT_EQ(value("X=$HOME/..").tag, PathFact::Tag::Unknown);
  EXPECT_EQ(variable_emptiness(state, "HOME"), Emptiness::non_empty);
  EXPECT_EQ(variable_emptiness(state, "FOO"), Emptiness::unknown);
}

TEST_F(GuardState, FactTreeAndOverlay) {
  assign_variable(state, "A", PathFact::unknown(), ShellDialect::posix);
  EXPECT_EQ(state.tree.names->size(), 0u);
  assign_variable(state, "A", PathFact::text("a"), ShellDialect::posix);
  EXPECT_EQ(state.tree.depth, 0u);
  assign_variable(state, "B", PathFact::text("b"), ShellDialect::posix);
  EXPECT_EQ(state.tree.depth, 1u);
  assign_variable(state, "C", PathFact::text("c"), ShellDialect::posix);
  EXPECT_EQ(state.tree.depth, 2u);
  ShellState other = state;
  assign_variable(other, "A", PathFact::text("z"), ShellDialect::posix);
  export_variable(other, "B", std::nullopt);
  EXPECT_EQ(*lookup_variable(state, "A", ShellDialect::posix), PathFact::text("a"));
  ShellState joined = state;
  assign_variable(joined, "HOME", PathFact::text("/data"), ShellDialect::posix);
  tree_join(joined.tree, other.tree);
  join_overlays(joined, other.overlay, other.standard_locations);
  EXPECT_FALSE(lookup_variable(joined, "A", ShellDialect::posix));
  EXPECT_EQ(*lookup_variable(joined, "B", ShellDialect::posix), PathFact::text("b"));
  EXPECT_FALSE(tree_lookup(joined.tree, "B")->exported);
  EXPECT_EQ(*lookup_variable(joined, "C", ShellDialect::posix), PathFact::text("c"));
  EXPECT_EQ(lookup_variable(joined, "HOME", ShellDialect::posix)->tag, PathFact::Tag::Unknown);

  assign_variable(state, "L", PathFact::text(std::string(513, 'x')), ShellDialect::posix);
  EXPECT_EQ(lookup_variable(state, "L", ShellDialect::posix)->tag, PathFact::Tag::UnknownNonEmpty);
  assign_variable(state, "M", PathFact::text(std::string(512, 'x')), ShellDialect::posix);
  EXPECT_EQ(lookup_variable(state, "M", ShellDialect::posix)->tag, PathFact::Tag::Text);
  assign_variable(state, "Env:Path", PathFact::text("p"), ShellDialect::powershell);
  assign_variable(state, "env:path", PathFact::text("q"), ShellDialect::powershell);
  EXPECT_EQ(*lookup_variable(state, "ENV:PATH", ShellDialect::powershell), PathFact::text("q"));
  EXPECT_TRUE(tree_lookup(state.tree, "env:path")->exported);
  assign_variable(state, "T", {PathFact::Tag::Texts, {"", "a"}, {}}, ShellDialect::posix);
  EXPECT_EQ(narrow_to_non_empty(state, "T"), PathFact::text("a"));
  EXPECT_EQ(narrow_to_non_empty(state, "M").tag, PathFact::Tag::UnknownNonEmpty);

  ShellState child = child_process_state(state);
  EXPECT_FALSE(lookup_variable(child, "A", ShellDialect::posix));
  EXPECT_TRUE(lookup_variable(child, "env:path", ShellDialect::powershell));
  ShellState widened = widened_copy(state);
  EXPECT_EQ(lookup_variable(widened, "A", ShellDialect::posix)->tag, PathFact::Tag::UnknownNonEmpty);
  EXPECT_FALSE(widened.candidates[0].path);
}

}  // namespace
}  // namespace fernquill::guard
