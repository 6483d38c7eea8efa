// ssh_execute and ssh_interrupt through the tool server against a real sshd:
// the result object, time limits, truncated output kept on disk, the guard's
// refusal, the user's confirmation, stopping a running command and the
// command history.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "../../tools/tool_server_harness.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/pool/session_end_cause.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"
#include "tools/tool_body_table.h"

namespace fernquill::tools {
namespace {

using boost::asio::awaitable;
using test::Json;
using test::LineClient;

// The history file and the stored outputs go under the process's home:
// give this test program a home of its own before anything reads it.
const std::filesystem::path& process_home() {
  static const std::filesystem::path home = [] {
    static fernquill::test::TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    return dir.path();
  }();
  return home;
}

class ExecuteToolRig : public test::ToolServerHarness {
 protected:
  ExecuteToolRig() { process_home(); }

  // A tool server whose catalog names the rig "rig" (guard default) and
  // "strict" (guard deny) with the given login.
  std::shared_ptr<ToolServer> server_for(const std::string& user) {
    const base::Environment env(base::Environment::Vars{{"HOME", home_.path().string()}, {"USER", user}});
    home_.write(".fernquill/servers.toml",
                rig_.catalog_table("rig", user) + rig_.catalog_table("strict", user, "guard = \"deny\"\n"));
    runtime_ = ssh::build_ssh_runtime(env);
    ssh::NativeConnectConfig connect;
    connect.environment = env;
    ssh::install_runtime_pools(runtime_, connect);
    return tool_server_new(tool_server_state_new(runtime_));
  }

  // Plays the client, then closes the pooled connections so that serving
  // ends.
  void serve_rig(std::shared_ptr<ToolServer> server, Body body) {
    serve(std::move(server), [&](LineClient& client) -> awaitable<void> {
      co_await body(client);
      co_await runtime_.pool->drain(ssh::SessionEndCause::drained);
    });
  }

  awaitable<Json> execute(LineClient& client, int id, std::string_view arguments) {
    auto calling = test::call(client, id, "ssh_execute", arguments);
    Json answer = co_await std::move(calling);
    co_return answer["result"];
  }

  fernquill::test::SshdRig rig_;
  fernquill::test::TempDir home_;
  ssh::SshRuntime runtime_;
};

TEST_F(ExecuteToolRig, ResultObjectAndHistoryOfACommand) {
  Json failed;
  Json home_dir;
  Json missing_dir;
  const std::string marker = "fq-history-" + std::to_string(::getpid());
  const std::string command = "printf out; printf err >&2; echo " + marker + " >/dev/null; exit 3";
  serve_rig(server_for(rig_.user()), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    const std::string arguments = Json{{"server", "rig"}, {"command", command}}.dump();
    failed = co_await execute(client, 2, arguments);
    // A home-relative working directory is entered from the login home.
    home_dir = co_await execute(client, 3, R"({"server":"rig","command":"pwd; echo \"$HOME\"","cwd":"~/."})");
    missing_dir = co_await execute(client, 4, R"({"server":"rig","command":"echo ran","cwd":"~/fq-no-such-dir"})");
  });

  EXPECT_EQ(failed["isError"], false) << failed.dump();
  Json object = failed["structuredContent"];
  EXPECT_EQ(failed["content"][0]["text"], object.dump(2));
  const std::string exec_id = object["execId"].get<std::string>();
  EXPECT_EQ(exec_id.find_first_not_of("x0123456789abcdef-"), std::string::npos) << exec_id;
  EXPECT_TRUE(exec_id.starts_with("x") && exec_id.find('-') != std::string::npos) << exec_id;
  object.erase("execId");
  EXPECT_EQ(object, (Json{{"server", "rig"},
                          {"command", command},
                          {"stdout", "out"},
                          {"stderr", "err"},
                          {"stdoutBytes", 3},
                          {"stderrBytes", 3},
                          {"truncated", false},
                          {"code", 3},
                          {"timedOut", false},
                          {"signal", nullptr},
                          {"success", false}}));

  const Json& home_object = home_dir["structuredContent"];
  EXPECT_EQ(home_object["code"], 0) << home_dir.dump();
  const std::string lines = home_object["stdout"].get<std::string>();
  const auto split = lines.find('\n');
  ASSERT_NE(split, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(0, split + 1), lines.substr(split + 1));
  EXPECT_EQ(missing_dir["structuredContent"]["code"], 126);
  EXPECT_EQ(missing_dir["structuredContent"]["stdout"], "");

  const std::string history = fernquill::test::read_file(process_home() / ".fernquill" / "history.jsonl");
  const auto at = history.find(marker);
  ASSERT_NE(at, std::string::npos) << history;
  const auto begin = history.rfind('\n', at);
  const auto end = history.find('\n', at);
  const Json line = Json::parse(history.substr(begin == std::string::npos ? 0 : begin + 1, end - begin - 1));
  EXPECT_EQ(line["command"], command);
  EXPECT_EQ(line["server"], "rig");
  EXPECT_EQ(line["code"], 3);
  EXPECT_EQ(line["success"], false);
  EXPECT_TRUE(line["timestamp"].get<std::string>().ends_with("+00:00"));
}

TEST_F(ExecuteToolRig, TimeoutAndTruncatedOutput) {
  Json timed;
  Json large;
  serve_rig(server_for(rig_.user()), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    timed = co_await execute(client, 2, R"({"server":"rig","command":"sleep 20; echo never","timeout":1000})");
    large = co_await execute(
        client, 3, R"({"server":"rig","command":"head -c 200000 /dev/zero | tr '\\0' a","maxOutputBytes":65536})");
  });
  const Json& t = timed["structuredContent"];
  EXPECT_EQ(t["code"], 124) << timed.dump();
  EXPECT_EQ(t["timedOut"], true);
  EXPECT_EQ(t["success"], false);
  EXPECT_EQ(t["stdout"], "");

  const Json& l = large["structuredContent"];
  EXPECT_EQ(l["truncated"], true) << large.dump().substr(0, 400);
  EXPECT_EQ(l["stdoutBytes"], 200000);
  const std::string stdout_text = l["stdout"].get<std::string>();
  EXPECT_NE(stdout_text.find("\n[... 134464 bytes omitted ...]\n"), std::string::npos);
  ASSERT_TRUE(l["stdoutPath"].is_string());
  const std::filesystem::path stored = l["stdoutPath"].get<std::string>();
  EXPECT_TRUE(stored.is_absolute());
  EXPECT_EQ(std::filesystem::file_size(stored), 200000U);
  EXPECT_TRUE(l.contains("stderrPath"));
  EXPECT_TRUE(l["errorLines"].is_array());
}

TEST_F(ExecuteToolRig, GuardRefusalAndConfirmation) {
  Json refused;
  Json question;
  Json accepted;
  Json declined;
  // The flagged part never runs: the path tested does not exist.
  const std::string command = "test -e /fq-no-such-path && rm -rf /etc; echo ran";
  const std::string arguments = Json{{"server", "rig"}, {"command", command}}.dump();
  const std::string strict = Json{{"server", "strict"}, {"command", command}}.dump();
  serve_rig(server_for(rig_.user()), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2025-11-25", R"({"elicitation":{}})");
    refused = co_await execute(client, 2, strict);

    co_await test::send_call(client, 3, "ssh_execute", arguments);
    question = co_await client.receive();
    Json yes{{"jsonrpc", "2.0"},
             {"id", question["id"]},
             {"result", Json{{"action", "accept"}, {"content", Json{{"execute", true}}}}}};
    co_await client.send(yes);
    accepted = co_await client.receive();

    co_await test::send_call(client, 4, "ssh_execute", arguments);
    Json asked = co_await client.receive();
    Json no{{"jsonrpc", "2.0"}, {"id", asked["id"]}, {"result", Json{{"action", "decline"}}}};
    co_await client.send(no);
    declined = co_await client.receive();
  });
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(refused["structuredContent"]["code"], "guard_denied") << refused.dump();

  EXPECT_EQ(question["method"], "elicitation/create");
  EXPECT_TRUE(question["params"]["message"].get<std::string>().starts_with("Execute on rig?")) << question.dump();
  const Json& ran = accepted["result"]["structuredContent"];
  EXPECT_EQ(ran["stdout"], "ran\n") << accepted.dump();
  EXPECT_EQ(ran["guard"]["rule"], "recursive_delete_protected");
  EXPECT_EQ(ran["guard"]["segment"], "rm -rf /etc");
  EXPECT_EQ(ran["guard"]["confirmedVia"], "elicitation");
  EXPECT_EQ(ran["guard"]["protocolVersion"], "2025-11-25");

  EXPECT_EQ(declined["result"]["isError"], true);
  EXPECT_EQ(declined["result"]["structuredContent"]["code"], "confirmation_declined");
}

TEST_F(ExecuteToolRig, ConfirmationByARepeatedCallOnTheNewestProtocol) {
  Json first;
  Json second;
  const std::string arguments =
      Json{{"server", "rig"}, {"command", "test -e /fq-no-such-path && rm -rf /etc; echo ran"}}.dump();
  serve_rig(server_for(rig_.user()), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client, "2026-07-28");
    const std::string meta =
        R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
        R"("io.modelcontextprotocol/clientCapabilities":{"elicitation":{}}}})";
    first = co_await test::call(client, 2, "ssh_execute", arguments, meta);
    Json repeat = Json::parse(meta);
    repeat["requestState"] = first["result"]["requestState"];
    repeat["inputResponses"] =
        Json{{"fernquill_execute_confirmation", Json{{"action", "accept"}, {"content", Json{{"execute", true}}}}}};
    const std::string repeat_text = repeat.dump();
    second = co_await test::call(client, 3, "ssh_execute", arguments, repeat_text);
  });
  ASSERT_EQ(first["result"]["resultType"], "input_required") << first.dump();
  const Json& ran = second["result"]["structuredContent"];
  EXPECT_EQ(ran["stdout"], "ran\n") << second.dump();
  EXPECT_EQ(ran["guard"]["confirmedVia"], "mrtr");
  EXPECT_EQ(ran["guard"]["protocolVersion"], "2026-07-28");
}

// sshd sends the stop signal only into sessions of unprivileged logins.
TEST_F(ExecuteToolRig, InterruptStopsARunningCommand) {
  FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS();
  const auto account = fernquill::test::ensure_test_account(fernquill::test::TestAccountKind::bash_shell);
  Json listed;
  Json interrupted;
  Json result;
  serve_rig(server_for(account.name), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    co_await test::send_call(client, 2, "ssh_execute", R"({"server":"rig","command":"sleep 30; echo never"})");
    for (int attempt = 3; attempt < 200; ++attempt) {
      listed = co_await test::call(client, attempt, "ssh_interrupt", R"({"action":"list"})");
      if (!listed["result"]["structuredContent"]["executions"].empty()) break;
    }
    const Json entry = listed["result"]["structuredContent"]["executions"][0];
    const std::string arguments = Json{{"action", "interrupt"}, {"execId", entry["execId"]}}.dump();
    interrupted = co_await test::call(client, 500, "ssh_interrupt", arguments);
    while (true) {
      Json message = co_await client.receive();
      if (message.contains("id") && message["id"] == 2) {
        result = message["result"];
        break;
      }
    }
  });
  const Json& entry = listed["result"]["structuredContent"]["executions"][0];
  EXPECT_EQ(entry["server"], "rig");
  EXPECT_EQ(entry["tool"], "ssh_execute");
  EXPECT_EQ(entry["ownedByThisClient"], true);
  EXPECT_EQ(interrupted["result"]["structuredContent"]["state"], "requested") << interrupted.dump();
  const Json& object = result["structuredContent"];
  EXPECT_EQ(result["isError"], false) << result.dump();
  EXPECT_EQ(object["success"], false);
  EXPECT_EQ(object["stdout"], "");
  EXPECT_EQ(object["termination"]["reason"], "interrupted") << object.dump();
}

// The sudo password travels only on standard input: the login shell's
// command line never holds it, and the result does not either.
TEST_F(ExecuteToolRig, SudoTakesItsPasswordOnStandardInput) {
  FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS();
  const auto sudoer = fernquill::test::ensure_test_account(fernquill::test::TestAccountKind::sudo_password);
  const auto recorder = fernquill::test::ensure_test_account(fernquill::test::TestAccountKind::recording_shell);
  Json with_password;
  Json without_password;
  const std::string with = Json{{"server", "rig"}, {"command", "id -u"}, {"password", sudoer.password}}.dump();
  serve_rig(server_for(sudoer.name), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    auto calling = test::call(client, 2, "ssh_execute_sudo", with);
    with_password = co_await std::move(calling);
    auto bare = test::call(client, 3, "ssh_execute_sudo", R"({"server":"rig","command":"id -u"})");
    without_password = co_await std::move(bare);
  });
  const Json& ran = with_password["result"]["structuredContent"];
  EXPECT_EQ(ran["stdout"], "0\n") << with_password.dump();
  EXPECT_EQ(ran["code"], 0);
  EXPECT_EQ(with_password.dump().find(sudoer.password), std::string::npos);
  // Without a password sudo refuses at once instead of prompting.
  EXPECT_NE(without_password["result"]["structuredContent"]["code"], 0) << without_password.dump();
  EXPECT_EQ(without_password["result"]["structuredContent"]["timedOut"], false);

  const std::string secret = "fq-pw-" + std::to_string(::getpid());
  const std::string marker = "fq-sudo-" + std::to_string(::getpid());
  const std::string recorded_call =
      Json{{"server", "rig"}, {"command", "echo " + marker}, {"password", secret}}.dump();
  serve_rig(server_for(recorder.name), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    auto calling = test::call(client, 2, "ssh_execute_sudo", recorded_call);
    co_await std::move(calling);
  });
  bool seen = false;
  for (const std::string& line : fernquill::test::recorded_shell_commands(recorder)) {
    if (line.find(marker) == std::string::npos) continue;
    seen = true;
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_NE(line.find("sudo -S -p "), std::string::npos) << line;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace fernquill::tools
