#include "main/update_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/error.h"

namespace fernquill::main {
namespace {

// An updater over memory that records what the command asked of it.
class FakeUpdater final : public Updater {
 public:
  std::optional<UpdatePolicy> stored;
  nlohmann::json status = {{"status", "idle"}};
  std::vector<std::string> calls;
  std::filesystem::path last_profile;

  void feed_url_validate(std::string_view url) override { update_feed_url_validate(url); }
  nlohmann::json status_read(const std::filesystem::path& profile) override {
    note("status", profile);
    return status;
  }
  std::optional<UpdatePolicy> policy_read(const std::filesystem::path& profile) override {
    note("read", profile);
    return stored;
  }
  void policy_write(const std::filesystem::path& profile, const UpdatePolicy& policy) override {
    note("write", profile);
    stored = policy;
  }
  void release_line_check(const std::optional<std::string>& line) override {
    calls.push_back("anchors");
    if (line && *line != "stable") throw base::Error("this release line has no embedded trust anchors");
  }
  std::string feed_resolve(const std::filesystem::path& profile, const UpdatePolicy& policy) override {
    note("resolve", profile);
    if (!policy.source) throw base::Error("local mode needs an explicit update feed");
    return *policy.source + "/";
  }
  void request_mark(const std::filesystem::path& profile) override { note("request", profile); }

 private:
  void note(const char* what, const std::filesystem::path& profile) {
    calls.emplace_back(what);
    last_profile = profile;
  }
};

struct Outcome {
  SubcommandOutcome outcome = SubcommandOutcome::declined;
  std::string out;
  std::string error;
};

Outcome run(FakeUpdater& updater, std::vector<std::string> args) {
  Invocation invocation{std::move(args), "fernquill", base::Environment(base::Environment::Vars{{"HOME", "/home/u"}})};
  std::ostringstream out;
  Outcome result;
  try {
    result.outcome = update_command(invocation, updater, out);
  } catch (const base::Error& error) {
    result.error = error.message();
  }
  result.out = out.str();
  return result;
}

TEST(UpdateCommandTest, DeclinesOtherInvocations) {
  FakeUpdater updater;
  EXPECT_EQ(run(updater, {}).outcome, SubcommandOutcome::declined);
  EXPECT_EQ(run(updater, {"Update"}).outcome, SubcommandOutcome::declined);
  EXPECT_EQ(run(updater, {"--http", "update"}).outcome, SubcommandOutcome::declined);
  EXPECT_TRUE(updater.calls.empty());
}

TEST(UpdateCommandTest, ProtocolIgnoresTheRest) {
  FakeUpdater updater;
  const Outcome result = run(updater, {"update", "protocol", "--bogus"});
  EXPECT_EQ(result.outcome, SubcommandOutcome::claimed);
  EXPECT_EQ(result.out, "1\n");
  EXPECT_TRUE(updater.calls.empty());
}

TEST(UpdateCommandTest, StatusOfTheDefaultProfile) {
  FakeUpdater updater;
  const Outcome result = run(updater, {"update"});
  EXPECT_EQ(result.outcome, SubcommandOutcome::claimed);
  EXPECT_EQ(result.out, "{\n  \"status\": \"idle\"\n}\n");
  EXPECT_EQ(updater.last_profile, "/home/u/.fernquill/connection.json");
}

TEST(UpdateCommandTest, FailedStatusIsPrintedThenFails) {
  FakeUpdater updater;
  updater.status = {{"status", "failed"}, {"detail", "x"}};
  const Outcome result = run(updater, {"update", "status", "--client-config", "/p.json"});
  EXPECT_EQ(result.error, "automatic update failed; inspect update status and its private log");
  EXPECT_EQ(result.out, updater.status.dump(2) + "\n");
  EXPECT_EQ(updater.last_profile, "/p.json");
}

TEST(UpdateCommandTest, OptionAndActionFailures) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"update", "status", "--source"}, "update option needs a value"},
      {{"update", "status", "--bogus"}, "update option needs a value"},
      {{"update", "status", "--bogus", "v"}, "unknown update option: --bogus"},
      {{"update", "status", "--source", "http://feed.example/x"},
       "update feed requires HTTPS without embedded credentials, query or fragment"},
      {{"update", "status", "--source", "https://u:p@feed.example/x"},
       "update feed requires HTTPS without embedded credentials, query or fragment"},
      {{"update", "status", "--source", "https://feed.example/x?q=1"},
       "update feed requires HTTPS without embedded credentials, query or fragment"},
      {{"update", "Status"}, "use update protocol|status|enable|disable|request"},
      {{"update", "disable"}, "first enable requires --clients with the installed client names or none"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    FakeUpdater updater;
    EXPECT_EQ(run(updater, args).error, message);
    EXPECT_EQ(std::count(updater.calls.begin(), updater.calls.end(), "write"), 0);
  }
}

TEST(UpdateCommandTest, RequestPrintsThreeLines) {
  FakeUpdater updater;
  const Outcome result = run(updater, {"update", "request"});
  EXPECT_EQ(result.out, "{\n  \"requested\": true\n}\n");
  EXPECT_EQ(updater.calls, (std::vector<std::string>{"request"}));
}

TEST(UpdateCommandTest, EnableBuildsThePolicyAndDisableKeepsIt) {
  FakeUpdater updater;
  const Outcome first = run(updater, {"update", "enable", "--clients", "codex,,pi", "--source", "https://feed.example/r"});
  ASSERT_EQ(first.error, "");
  ASSERT_TRUE(updater.stored);
  EXPECT_TRUE(updater.stored->enabled);
  EXPECT_EQ(updater.stored->clients, (std::vector<std::string>{"codex", "", "pi"}));
  EXPECT_EQ(updater.stored->interval_ms, 60000u);
  EXPECT_EQ(updater.stored->source, "https://feed.example/r/");  // the resolved, normalised feed
  EXPECT_EQ(updater.calls, (std::vector<std::string>{"read", "anchors", "resolve", "write", "read", "request",
                                                     "status"}));

  updater.stored->interval_ms = 5000;
  updater.stored->release_line = "stable";
  updater.calls.clear();
  ASSERT_EQ(run(updater, {"update", "disable"}).error, "");
  EXPECT_FALSE(updater.stored->enabled);
  EXPECT_EQ(updater.stored->clients, (std::vector<std::string>{"codex", "", "pi"}));
  EXPECT_EQ(updater.stored->interval_ms, 5000u);
  EXPECT_EQ(updater.stored->release_line, "stable");
  EXPECT_EQ(updater.calls, (std::vector<std::string>{"read", "write", "read", "status"}));
}

TEST(UpdateCommandTest, EnableRefusalsHappenBeforeWriting) {
  FakeUpdater updater;
  EXPECT_EQ(run(updater, {"update", "enable", "--clients", "none"}).error, "local mode needs an explicit update feed");
  EXPECT_EQ(run(updater, {"update", "enable", "--clients", "none", "--release-line", "nightly"}).error,
            "this release line has no embedded trust anchors");
  EXPECT_FALSE(updater.stored);
  ASSERT_EQ(run(updater, {"update", "disable", "--clients", "none"}).error, "");
  EXPECT_TRUE(updater.stored->clients.empty());
}

}  // namespace
}  // namespace fernquill::main
