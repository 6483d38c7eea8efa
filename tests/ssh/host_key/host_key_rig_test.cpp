// The judge against a real OpenSSH server: libssh connects, the key the server
// presented is taken after the key exchange and judged before any login.

#include <fstream>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ssh/host_key/host_key_algorithms.h"
#include "ssh/host_key/host_key_check.h"
#include "ssh/host_key/host_key_error.h"
#include "ssh/libssh.h"
#include "support/sshd_rig.h"
#include "support/temp_dir.h"
#include "test_keys.h"

namespace fernquill::ssh {
namespace {

namespace fs = std::filesystem;

struct SessionClose {
  void operator()(ssh_session session) const noexcept {
    ssh_disconnect(session);
    ssh_free(session);
  }
};

// Connects with the host-key algorithms of the policy and returns the key the
// server presented.
HostPublicKey presented_key(const HostKeyPolicy& policy) {
  const std::unique_ptr<ssh_session_struct, SessionClose> session(ssh_new());
  const int port = policy.port;
  const bool no = false;
  const std::string algorithms = host_key_algorithm_option(host_key_algorithm_preference(policy));
  ssh_options_set(session.get(), SSH_OPTIONS_HOST, policy.host.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
  ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  if (ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) != SSH_OK) {
    throw std::runtime_error("libssh refused the host-key algorithms " + algorithms);
  }
  if (ssh_connect(session.get()) != SSH_OK) {
    throw std::runtime_error(std::string("ssh_connect: ") + ssh_get_error(session.get()));
  }
  return server_host_key(session.get());
}

HostPublicKey rig_key(const test::SshdRig& rig, std::string_view type) {
  for (const auto& path : rig.host_public_key_paths()) {
    if (path.filename().string().find(type) != std::string::npos) {
      return parse_openssh_public_key(test::read_file(path));
    }
  }
  throw std::runtime_error("the rig has no such host key");
}

TEST(HostKeyAgainstSshd, LearnsOnFirstContactFollowsTheRecordAndRefusesAChangedKey) {
  test::SshdRig rig;
  test::TempDir home;
  const fs::path file = home / ".ssh" / "known_hosts";
  const auto port = static_cast<std::uint16_t>(rig.port());
  const HostKeyPolicy policy{KnownHostsSource{file, nullptr}, rig.host(), port, std::nullopt};
  const std::string target = "[127.0.0.1]:" + std::to_string(port);
  const auto judge = [&] { return testing::run_await(check_server_host_key(policy, presented_key(policy))); };

  // First contact: nothing recorded, the server's preferred Ed25519 key is learned.
  const HostPublicKey ed = rig_key(rig, "ed25519");
  EXPECT_EQ(judge(), HostKeyDecision::accept) << rig.read_log();
  EXPECT_EQ(test::read_file(file), "\n" + target + " " + ed.openssh_line() + "\n");
  EXPECT_EQ(judge(), HostKeyDecision::accept);
  EXPECT_EQ(test::read_file(file), "\n" + target + " " + ed.openssh_line() + "\n");

  // Only the ECDSA key recorded: it is asked for first, so the server presents it.
  std::ofstream(file, std::ios::trunc) << target << " " << rig_key(rig, "ecdsa").openssh_line() << "\n";
  EXPECT_EQ(presented_key(policy).algorithm, "ecdsa-sha2-nistp256");
  EXPECT_EQ(judge(), HostKeyDecision::accept);

  // Another Ed25519 key recorded for the server: refused, nothing learned.
  test::TempDir keys;
  const HostPublicKey stale = testing::make_key(keys, "stale", "ed25519");
  const std::string recorded = target + " " + stale.openssh_line() + "\n";
  std::ofstream(file, std::ios::trunc) << recorded;
  try {
    judge();
    FAIL() << "a changed host key was accepted";
  } catch (const HostKeyError& error) {
    EXPECT_EQ(error.variant(), HostKeyError::Variant::known_hosts_file);
    EXPECT_EQ(error.message(), "SSH host key verification failed for 127.0.0.1:" + std::to_string(port) +
                                   " (presented fingerprint " + ed.fingerprint() +
                                   "); independently verify this fingerprint before manually updating " +
                                   file.string() + "; no key was learned: The server key changed at line 1");
  }
  EXPECT_EQ(test::read_file(file), recorded);
}

}  // namespace
}  // namespace fernquill::ssh
