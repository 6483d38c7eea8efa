// The execution options read from a call, the shell forms that wrap a
// command, and the server policy check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "config/server_config.h"
#include "tools/execute_tool.h"
#include "tools/execution_options.h"
#include "tools/server_mode_check.h"

namespace fernquill::tools {
namespace {

using Json = nlohmann::json;

ExecOptions parse(const char* arguments, ExecKind kind = ExecKind::execute) {
  return parse_exec_options(kind, "web1", "id", Json::parse(arguments));
}

std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const base::Error& error) {
    return error.message();
  }
  return "no failure";
}

TEST(ExecutionOptions, BoundsAndTypesOfTheArguments) {
  struct Case {
    const char* arguments;
    std::uint64_t max_output;
    std::uint64_t timeout;
  };
  const std::vector<Case> cases = {
      {R"({})", 65536, 120000},
      {R"({"maxOutputBytes":4096,"timeout":0})", 4096, 0},
      {R"({"maxOutputBytes":4095,"timeout":300001})", 4096, 300000},
      {R"({"maxOutputBytes":1048577,"timeout":5000})", 1048576, 5000},
      {R"({"maxOutputBytes":-1,"timeout":"5000"})", 65536, 120000},
      {R"({"maxOutputBytes":1.5,"timeout":-3})", 65536, 120000},
  };
  for (const Case& c : cases) {
    const ExecOptions options = parse(c.arguments);
    EXPECT_EQ(options.max_output_bytes, c.max_output) << c.arguments;
    EXPECT_EQ(options.timeout_ms, c.timeout) << c.arguments;
  }
  EXPECT_EQ(parse(R"({"timeout":5000})", ExecKind::job).timeout_ms, 0U);

  const ExecOptions numeric_cwd = parse(R"({"cwd":42,"password":7})");
  EXPECT_FALSE(numeric_cwd.cwd);
  EXPECT_FALSE(numeric_cwd.cwd_given);
  EXPECT_FALSE(numeric_cwd.password);
  const ExecOptions empty_cwd = parse(R"({"cwd":"","password":"pw"})");
  EXPECT_EQ(empty_cwd.cwd, "");
  EXPECT_TRUE(empty_cwd.cwd_given);
  EXPECT_EQ(empty_cwd.password->reveal(), "pw");
}

TEST(ExecutionOptions, TerminalSizeAndWritablePaths) {
  EXPECT_EQ(exec_cols_rows_arg(Json::object(), "cols", 120), 120U);
  EXPECT_EQ(exec_cols_rows_arg(Json{{"cols", 0}}, "cols", 120), 0U);
  EXPECT_EQ(exec_cols_rows_arg(Json{{"rows", 4294967295ULL}}, "rows", 40), 4294967295U);
  for (const Json& bad : {Json(4294967296ULL), Json(-1), Json(1.5), Json("80")}) {
    EXPECT_EQ(failure_of([&] { exec_cols_rows_arg(Json{{"cols", bad}}, "cols", 120); }),
              "cols must be an unsigned 32-bit integer")
        << bad.dump();
  }
  for (const char* good : {"/data", "~", "~/work"}) EXPECT_EQ(writable_path_arg(Json(good)), good);
  for (const Json& bad : {Json("data"), Json(""), Json("~user/x"), Json(std::string("/a\0b", 4)), Json(3)}) {
    EXPECT_EQ(failure_of([&] { writable_path_arg(bad); }),
              "writablePaths must contain absolute Linux paths or ~/ paths")
        << bad.dump();
  }
  EXPECT_EQ(exec_password_line(base::SecretString("pw")).reveal(), "pw\n");
}

TEST(CommandForms, WorkingDirectoryAndSudoForms) {
  EXPECT_EQ(posix_cwd_command("/srv/it's", "ls"), R"(command cd -- '/srv/it'\''s' || exit 126; ls)");
  // A home-relative directory is entered from the login home, the rest
  // quoted as one word.
  EXPECT_EQ(posix_cwd_command("~/app $(x)", "ls"), R"(command cd -- "$HOME"/'app $(x)' || exit 126; ls)");
  EXPECT_EQ(posix_cwd_command("~", "ls"), R"(command cd -- "$HOME" || exit 126; ls)");
  EXPECT_EQ(posix_cwd_command("~/", "ls"), R"(command cd -- "$HOME"/ || exit 126; ls)");
  EXPECT_EQ(posix_cwd_command("~user", "ls"), R"(command cd -- '~user' || exit 126; ls)");
  EXPECT_EQ(powershell_cwd_command("C:\\it's", "dir"), "Set-Location -LiteralPath 'C:\\it''s' -ErrorAction Stop; dir");
  EXPECT_EQ(sudo_command("id", false), "sudo -n sh -lc 'id'");
  EXPECT_EQ(sudo_command("echo 'a'", true), R"(sudo -S -p '' sh -lc 'exec </dev/null; echo '\''a'\''')");
}

TEST(CommandForms, StreamTextAndLexicalPaths) {
  EXPECT_EQ(exec_stream_text(ssh::StreamOutput{"abc", "", 3}), "abc");
  EXPECT_EQ(exec_stream_text(ssh::StreamOutput{"ab", "yz", 10}), "ab\n[... 6 bytes omitted ...]\nyz");
  EXPECT_EQ(exec_stream_text(ssh::StreamOutput{"ab\n", "yz", 10}), "ab\n[... 5 bytes omitted ...]\nyz");
  EXPECT_EQ(exec_stream_text(ssh::StreamOutput{"", "yz", 10}), "[... 8 bytes omitted ...]\nyz");
  EXPECT_EQ(exec_stream_text(ssh::StreamOutput{"\xff", "", 1}), "\xEF\xBF\xBD");

  EXPECT_EQ(path_normalize_lexical("/a//b/./c/../d/"), "/a/b/./c/../d");
  EXPECT_EQ(path_normalize_lexical("/"), "/");
  EXPECT_EQ(path_normalize_lexical("//"), "/");
  EXPECT_EQ(path_normalize_lexical("a//b/"), "a/b");
}

config::ServerConfig server(std::string mode) {
  config::ServerConfig target;
  target.name = "web-a";
  target.host = "web-a.example";
  target.mode = std::move(mode);
  return target;
}

std::string check(const config::ServerConfig& target, AccessClass access, std::optional<std::string> command) {
  ModeCheckRequest request;
  request.tool = "ssh_execute";
  request.operation = "command";
  request.access = access;
  request.command = std::move(command);
  return failure_of([&] { ensure_server_mode_permits(target, request); });
}

TEST(ServerModeCheck, ModesPatternsLeaseAndMaintenance) {
  constexpr const char* ok = "no failure";
  config::ServerConfig restricted = server("restricted");
  restricted.allow_patterns = {"^systemctl status "};
  restricted.deny_patterns = {"rm"};
  EXPECT_EQ(check(restricted, AccessClass::execute, "systemctl status nginx"), ok);
  EXPECT_EQ(check(restricted, AccessClass::execute, "systemctl status firmware"),
            "ssh_execute command needs execute access on target server web-a (mode: restricted): the command "
            "matches a deny pattern");
  EXPECT_EQ(check(restricted, AccessClass::execute, "uptime"),
            "ssh_execute command needs execute access on target server web-a (mode: restricted): no allow pattern "
            "matches the command");
  EXPECT_EQ(check(restricted, AccessClass::execute, std::nullopt),
            "ssh_execute command needs execute access on target server web-a (mode: restricted): its input cannot "
            "be checked against the command patterns");
  EXPECT_EQ(check(restricted, AccessClass::admin, "id"),
            "ssh_execute command needs admin access on target server web-a (mode: restricted): the mode does not "
            "grant it");
  EXPECT_EQ(check(restricted, AccessClass::stage_helper, std::nullopt), ok);
  restricted.allow_patterns.clear();
  EXPECT_NE(check(restricted, AccessClass::execute, "systemctl status nginx"), ok);

  const config::ServerConfig readonly = server("readonly");
  EXPECT_EQ(check(readonly, AccessClass::read, std::nullopt), ok);
  EXPECT_EQ(check(readonly, AccessClass::diagnose, std::nullopt), ok);
  EXPECT_TRUE(check(readonly, AccessClass::stage_helper, std::nullopt).ends_with("the mode does not grant it"));

  // An unknown mode word refuses everything, diagnose included.
  EXPECT_NE(check(server("ReadOnly"), AccessClass::diagnose, std::nullopt), ok);

  config::ServerConfig maintained = server("unrestricted");
  maintained.center.manual_maintenance = true;
  EXPECT_TRUE(check(maintained, AccessClass::stage_helper, std::nullopt)
                  .ends_with("(mode: unrestricted): the server requires manual maintenance"));
  EXPECT_EQ(check(maintained, AccessClass::admin, std::nullopt), ok);

  config::ServerConfig expired = server("unrestricted");
  expired.lease_expired = true;
  EXPECT_EQ(check(expired, AccessClass::read, std::nullopt), ok);
  EXPECT_EQ(check(expired, AccessClass::execute, "id"),
            "ssh_execute command needs execute access on target server web-a: this device's lease expired, and "
            "until the center renews it only reading over open connections remains");
}

TEST(ServerModeCheck, GuardActions) {
  EXPECT_EQ(server_guard_actions("confirm", "deny"), std::make_pair(guard::GuardMode::confirm, guard::GuardMode::deny));
  EXPECT_EQ(failure_of([] { server_guard_actions("confirm", "Deny"); }), R"(unknown guard_lifecycle action "Deny")");
  EXPECT_EQ(failure_of([] { server_guard_actions("strict", "Deny"); }), R"(unknown guard action "strict")");
}

}  // namespace
}  // namespace fernquill::tools
