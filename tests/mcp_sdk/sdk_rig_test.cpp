// The fernquill program driven by the SDK client against a real sshd: the
// driver script runs one scenario; this test provides the server, a home
// whose catalog names it, and afterwards looks at what the server saw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"

namespace fernquill::test {
namespace {

class SdkRig : public ::testing::Test {
 protected:
  SdkRig() {
    // sshd delivers the interrupt's signal only to sessions of other users
    // than root.
    user_ = test_accounts_supported() ? ensure_test_account(TestAccountKind::dash_shell).name : rig_.user();
    home_.write(".fernquill/servers.toml",
                rig_.catalog_table("rig", user_) + rig_.catalog_table("rigdeny", user_, "guard = \"deny\"\n"));
  }

  // Runs the scenario against `fernquill --http` or, with stdio, against
  // `fernquill` as MCP clients start it.
  void run(const std::string& scenario, bool stdio = false) {
    std::vector<std::string> argv{FERNQUILL_NODE, FERNQUILL_RIG_DRIVER, scenario};
    if (stdio) {
      argv.insert(argv.end(), {"stdio", FERNQUILL_BINARY});
    } else {
      argv.insert(argv.end(), {"http", FERNQUILL_BINARY, "--http", "--bind", "127.0.0.1:{port}"});
    }
    ProcessOptions options;
    options.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "FERNQUILL_SDK_RIG_HOME=" + home_.path().string()};
    options.timeout = std::chrono::seconds(170);
    const ProcessResult result = run_process(argv, options);
    EXPECT_EQ(result.exit_code, 0) << result.describe() << "\n" << result.err;
  }

  // How many times the sshd accepted a login.
  int logins() const {
    const std::string log = rig_.read_log();
    int count = 0;
    for (auto at = log.find("Accepted publickey"); at != std::string::npos; at = log.find("Accepted publickey", at + 1)) {
      ++count;
    }
    return count;
  }

  SshdRig rig_;
  TempDir home_;
  std::string user_;
};

TEST_F(SdkRig, ExecuteGivesTheWholeResultObject) { run("execute_result"); }
TEST_F(SdkRig, ATimedOutCommandGives124) { run("timeout"); }
TEST_F(SdkRig, TruncatedOutputIsStoredWhole) { run("truncation"); }
TEST_F(SdkRig, ADenyingGuardRefuses) { run("guard_denial"); }
TEST_F(SdkRig, AnAcceptedConfirmationRunsTheCommand) { run("confirmation_accepted"); }
TEST_F(SdkRig, ADeclinedConfirmationRunsNothing) { run("confirmation_declined"); }
TEST_F(SdkRig, InterruptStopsARunningCommand) {
  run("interrupt");
  EXPECT_TRUE(processes_gone_within({"sleep", "29.5"}, std::chrono::seconds(3)));
}
TEST_F(SdkRig, ProgressIsReported) { run("progress"); }
TEST_F(SdkRig, ACancelledCallStopsItsCommand) {
  run("cancel");
  EXPECT_TRUE(processes_gone_within({"sleep", "28.5"}, std::chrono::seconds(3)));
}
TEST_F(SdkRig, HistoryRecordsTheCommand) { run("history"); }

TEST_F(SdkRig, TwoStdioClientsShareOneDaemonAndOneConnection) {
  run("shared_pool", true);
  EXPECT_EQ(logins(), 1) << rig_.read_log();
}

}  // namespace
}  // namespace fernquill::test
