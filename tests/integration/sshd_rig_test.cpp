#include "support/sshd_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace fernquill::test {

void PrintTo(SshdRigOptions::Sftp sftp, std::ostream* out) {
  *out << (sftp == SshdRigOptions::Sftp::internal ? "internal-sftp" : "sftp-server");
}

namespace {

std::string current_user_name() { return ::getpwuid(::geteuid())->pw_name; }

ProcessOptions client_options(const SshdRig& rig, std::string input = {}) {
  ProcessOptions options;
  options.env = rig.client_environment();
  options.stdin_data = std::move(input);
  return options;
}

ProcessResult ssh(const SshdRig& rig, std::string_view command) {
  return run_process(rig.ssh_argv(command), client_options(rig));
}

// The rig's own argv with another identity file.
std::vector<std::string> with_identity(std::vector<std::string> argv, const std::filesystem::path& key) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-i") argv[i + 1] = key.string();
  }
  return argv;
}

TEST(SshdRig, OpenSshClientLogsInAndRunsACommand) {
  SshdRig rig;
  EXPECT_EQ(rig.host(), "127.0.0.1");
  EXPECT_GT(rig.port(), 0);

  const auto login = ssh(rig, "true");
  ASSERT_TRUE(login.ok()) << login.describe() << rig.read_log();

  const auto output = ssh(rig, "id -un; echo rig-$((6 * 7))");
  ASSERT_TRUE(output.ok()) << output.describe() << rig.read_log();
  EXPECT_EQ(output.out, rig.user() + "\nrig-42\n");

  const auto failing = ssh(rig, "exit 7");
  EXPECT_EQ(failing.exit_code, 7) << failing.describe();
}

TEST(SshdRig, LogRecordsTheLogin) {
  SshdRig rig;
  EXPECT_TRUE(rig.read_log().find("Server listening on 127.0.0.1 port " + std::to_string(rig.port())) !=
              std::string::npos);
  const auto login = ssh(rig, "true");
  ASSERT_TRUE(login.ok()) << login.describe() << rig.read_log();
  EXPECT_TRUE(rig.wait_for_log("Accepted publickey for " + rig.user() + " from 127.0.0.1")) << rig.read_log();
}

TEST(SshdRig, TwoInstancesRunSideBySideAndStopIndependently) {
  std::optional<SshdRig> first(std::in_place);
  SshdRig second;
  EXPECT_NE(first->port(), second.port());
  EXPECT_NE(first->dir(), second.dir());

  for (const SshdRig* rig : {&*first, &second}) {
    const auto result = ssh(*rig, "echo up");
    EXPECT_EQ(result.out, "up\n") << result.describe() << rig->read_log();
  }

  // Each rig authorizes only its own client key.
  const auto foreign_key =
      run_process(with_identity(second.ssh_argv("true"), first->client_key_path()), client_options(second));
  EXPECT_EQ(foreign_key.exit_code, 255) << foreign_key.describe();
  EXPECT_NE(foreign_key.err.find("Permission denied"), std::string::npos) << foreign_key.describe();

  // Each rig has its own host keys: the other's known_hosts does not vouch for it.
  auto wrong_host = second.ssh_argv("true");
  for (auto& arg : wrong_host) {
    if (arg.starts_with("UserKnownHostsFile=")) arg = "UserKnownHostsFile=" + first->known_hosts_path().string();
  }
  const auto unknown_host = run_process(wrong_host, client_options(second));
  EXPECT_EQ(unknown_host.exit_code, 255) << unknown_host.describe();
  EXPECT_NE(unknown_host.err.find("Host key verification failed"), std::string::npos) << unknown_host.describe();

  const pid_t first_pid = first->pid();
  first.reset();
  EXPECT_NE(::kill(first_pid, 0), 0) << "sshd still running after its rig was destroyed";
  const auto still_up = ssh(second, "true");
  EXPECT_TRUE(still_up.ok()) << still_up.describe() << second.read_log();
}

TEST(SshdRig, CertificateFromTheRigCaLogsInWithoutAnAuthorizedKey) {
  SshdRigOptions options;
  options.certificate_authority = true;
  options.authorize_client_key = false;
  SshdRig rig(options);

  const auto plain = ssh(rig, "true");
  EXPECT_EQ(plain.exit_code, 255) << "plain key must not be authorized: " << plain.describe();

  struct Case {
    const char* name;
    std::string principals;
    const char* validity;
    bool accepted;
  };
  const Case cases[] = {
      {"other principal", "someone-else", "-5m:+1h", false},
      {"expired", rig.user(), "-2h:-1h", false},
      {"valid", rig.user(), "-5m:+1h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ssh picks up "<key>-cert.pub" beside the identity file.
    const auto cert = rig.sign_user_key(rig.client_public_key_path(), "rig-test", c.principals, c.validity);
    EXPECT_EQ(cert, rig.client_key_path().string() + "-cert.pub");
    const auto result = ssh(rig, "echo in");
    EXPECT_EQ(result.ok(), c.accepted) << result.describe() << rig.read_log();
  }
  EXPECT_TRUE(rig.wait_for_log("Accepted publickey for " + rig.user() + " from 127.0.0.1")) << rig.read_log();
  EXPECT_NE(rig.read_log().find("ED25519-CERT"), std::string::npos) << rig.read_log();
}

TEST(SshdRig, ExtraConfigAndAuthorizedKeysReachSshd) {
  TempDir keys;
  const auto extra_key = keys / "extra";
  const auto made = run_process({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", extra_key.string()});
  ASSERT_TRUE(made.ok()) << made.describe();

  SshdRigOptions options;
  // A global line overriding the rig's own setting, and a Match block.
  options.extra_config = {"PasswordAuthentication yes", "Match User " + std::string(current_user_name()),
                          "  ForceCommand echo forced"};
  options.authorize_client_key = false;
  options.authorized_keys = {read_file(extra_key.string() + ".pub")};
  SshdRig rig(options);
  const auto result =
      run_process(with_identity(rig.ssh_argv("echo ignored"), extra_key), client_options(rig));
  EXPECT_EQ(result.out, "forced\n") << result.describe() << rig.read_log();

  const auto own_key = ssh(rig, "true");
  EXPECT_EQ(own_key.exit_code, 255) << own_key.describe();
  EXPECT_NE(own_key.err.find("Permission denied (publickey,password)"), std::string::npos) << own_key.describe();
}

TEST(SshdRig, AFailedStartReportsTheSshdOutput) {
  SshdRigOptions options;
  options.extra_config = {"NoSuchDirective yes"};
  try {
    SshdRig rig(options);
    FAIL() << "sshd started with a bad configuration";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("sshd exited during start-up"));
    EXPECT_THAT(error.what(), testing::HasSubstr("NoSuchDirective"));
  }
}

class SshdRigSftp : public testing::TestWithParam<SshdRigOptions::Sftp> {};

TEST_P(SshdRigSftp, ServesTheSftpSubsystem) {
  SshdRigOptions options;
  options.sftp = GetParam();
  SshdRig rig(options);
  auto argv = rig.ssh_argv("");
  // sftp takes the same options; the destination is the last argument.
  argv.front() = "/usr/bin/sftp";
  argv.pop_back();
  for (auto& arg : argv) {
    if (arg == "-p") arg = "-P";
  }
  argv.insert(argv.end() - 1, {"-b", "-"});
  const auto target = rig.dir() / "uploaded";
  const auto result = run_process(
      argv, client_options(rig, "put " + rig.known_hosts_path().string() + " " + target.string() + "\n"));
  ASSERT_TRUE(result.ok()) << result.describe() << rig.read_log();
  EXPECT_EQ(read_file(target), read_file(rig.known_hosts_path()));
}

INSTANTIATE_TEST_SUITE_P(Both, SshdRigSftp,
                         testing::Values(SshdRigOptions::Sftp::server_binary, SshdRigOptions::Sftp::internal),
                         [](const auto& param) {
                           return param.param == SshdRigOptions::Sftp::internal ? "internal" : "server_binary";
                         });

}  // namespace
}  // namespace fernquill::test
