// Checks the guard against the real shells of this machine: lines the guard
// calls assessed must parse in dash, bash and bash --posix, and the words the
// lexer makes of quote-only lines must be the words the shells make.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "guard/assessment.h"
#include "guard/lexer/lexer.h"

extern char** environ;

namespace fernquill::guard {
namespace {

struct RunResult {
  int status = -1;
  std::string out;
};

// The shells run in an empty scratch directory of their own, so that nothing
// they might do lands in the source or build tree.
const char* scratch_directory() {
  static const std::string path = [] {
    std::string pattern = "/tmp/fernquill-guard-shells-XXXXXX";
    return std::string(mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp");
  }();
  return path.c_str();
}

RunResult run(const std::vector<std::string>& argv) {
  RunResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, scratch_directory());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool shells_available() { return access("/bin/dash", X_OK) == 0 && access("/bin/bash", X_OK) == 0; }

// Small grammar of shell lines: commands with quoted words, operators,
// groups, loops and redirections.
class LineMaker {
 public:
  explicit LineMaker(unsigned seed) : rng_(seed) {}

  std::string quoted_word() {
    std::string w;
    int pieces = 1 + pick(3);
    for (int i = 0; i < pieces; ++i) {
      switch (pick(7)) {
        case 0:
          w += plain();
          break;
        case 1:
          w += "'" + any_text("'") + "'";
          break;
        case 2:
          w += "\"" + escape_dq(any_text("\"")) + "\"";
          break;
        case 3:
          w += "\\" + std::string(1, "ab;&|'\" \\#<>()"[pick(14)]);
          break;
        case 4:
          w += "a#b";
          break;
        case 5:
          w += pick(3) ? "$'" + ansi() + "'" : "$\"" + escape_dq(any_text("\"")) + "\"";
          break;
        default:
          w += plain();
      }
    }
    return w;
  }

  std::string command() {
    static const char* names[] = {"echo", "printf", "true", "false", "cat", "ls", "rm", "cd"};
    std::string c = names[pick(8)];
    int words = pick(4);
    for (int i = 0; i < words; ++i) c += " " + quoted_word();
    if (pick(5) == 0) c += std::string(" ") + (pick(2) ? ">" : ">>") + " /tmp/x";
    if (pick(7) == 0) c += " 2>&1";
    return c;
  }

  std::string list(int depth) {
    std::string l = element(depth);
    int more = pick(3);
    static const char* ops[] = {" ; ", " && ", " || ", " | ", " & ", "\n"};
    for (int i = 0; i < more; ++i) l += ops[pick(6)] + element(depth);
    return l;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string plain() {
    static const char* words[] = {"a", "b1", "x.y", "-n", "/tmp/q", "k=v", "=", "@", "%", "+", ":"};
    return words[pick(11)];
  }

  std::string any_text(const std::string& forbidden) {
    static const std::string chars = "ab ;&|()<>#'\"\\\t!";
    std::string t;
    int n = pick(5);
    for (int i = 0; i < n; ++i) {
      char c = chars[static_cast<std::size_t>(pick(static_cast<int>(chars.size())))];
      if (forbidden.find(c) != std::string::npos) continue;
      t += c;
    }
    return t;
  }

  std::string escape_dq(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' && pick(2)) out += "\\";
      out += c;
    }
    if (!out.empty() && out.back() == '\\') out += "\\";
    return out;
  }

  std::string ansi() {
    static const char* pieces[] = {"a", "\\n", "\\x41", "\\101", "\\u00e9", "\\'", "\\\\", "b c", "\\xZ"};
    std::string t;
    int n = pick(4);
    for (int i = 0; i < n; ++i) t += pieces[pick(9)];
    return t;
  }

  std::string element(int depth) {
    if (depth > 2) return command();
    switch (pick(8)) {
      case 0:
        return "( " + list(depth + 1) + " )";
      case 1:
        return "{ " + list(depth + 1) + "; }";
      case 2:
        return "for v in a b; do " + list(depth + 1) + "; done";
      case 3:
        return "! " + command();
      default:
        return command();
    }
  }

  std::mt19937 rng_;
};

std::vector<std::string> shell_words(const std::string& shell, const std::vector<std::string>& extra,
                                     const std::string& line, bool& ok) {
  std::vector<std::string> argv{shell};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("-c");
  argv.push_back("printf '%s\\0' " + line);
  RunResult r = run(argv);
  ok = r.status == 0;
  std::vector<std::string> words;
  std::string cur;
  for (char c : r.out) {
    if (c == '\0') {
      words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return words;
}

TEST(GuardShellDifferential, AssessedLinesParseInEveryShell) {
  if (!shells_available()) GTEST_SKIP() << "dash and bash are needed";
  std::vector<std::string> lines = {
      "echo a; echo b",
      "a && b || c | d & e",
      "( cd /tmp ) > /dev/null",
      "{ a; b; } 2>&1",
      "for x in 1 2; do echo $x; done",
      "cat <<EOF\nbody $(date)\nEOF\necho after",
      "echo $(( 1 + 2 )) ${x:-y} `echo q`",
      "! true",
      "echo a &>/dev/null",
      "x=1 y=2 env",
      "echo a#b #c",
  };
  LineMaker maker(20261217);
  for (int i = 0; i < 400; ++i) lines.push_back(maker.list(0));
  int assessed = 0;
  for (const auto& line : lines) {
    GuardAssessment a = assess_command(line, ShellDialect::posix, std::nullopt);
    if (!a.assessed()) continue;
    ++assessed;
    RunResult d = run({"dash", "-n", "-c", line});
    EXPECT_EQ(d.status, 0) << "dash: " << line << "\n" << d.out;
    EXPECT_EQ(run({"bash", "-n", "-c", line}).status, 0) << "bash: " << line;
    EXPECT_EQ(run({"bash", "--posix", "-n", "-c", line}).status, 0) << "bash --posix: " << line;
  }
  EXPECT_GT(assessed, 100);
}

TEST(GuardShellDifferential, QuoteOnlyWordsMatchTheShells) {
  if (!shells_available()) GTEST_SKIP() << "dash and bash are needed";
  LineMaker maker(4242);
  int compared = 0;
  for (int i = 0; i < 300; ++i) {
    std::string line;
    int n = 1 + static_cast<int>(i % 4);
    for (int k = 0; k < n; ++k) line += (k ? " " : "") + maker.quoted_word();
    struct Reading {
      std::string shell;
      std::vector<std::string> extra;
      PosixReading reading;
    };
    const std::vector<Reading> readings = {
        {"bash", {}, PosixReading::bash}, {"bash", {"--posix"}, PosixReading::bash}, {"dash", {}, PosixReading::dash}};
    for (const auto& r : readings) {
      LexResult lexed = lex_command_line(line, ShellDialect::posix, r.reading);
      if (!lexed.reason.empty()) {
        continue;  // the guard refuses the line; nothing to compare
      }
      bool only_words = true;
      std::vector<std::string> words;
      for (const auto& t : lexed.tokens) {
        if (t.kind != TokenKind::word) only_words = false;
        words.push_back(t.word.value);
      }
      // Only lines of plain words reach a real shell: nothing else is run.
      if (!only_words) continue;
      bool ok = false;
      std::vector<std::string> expected = shell_words(r.shell, r.extra, line, ok);
      ASSERT_TRUE(ok) << r.shell << " refused: " << line;
      EXPECT_EQ(words, expected) << r.shell << ": " << line;
      ++compared;
    }
  }
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace fernquill::guard
