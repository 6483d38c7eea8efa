#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace fernquill::test {

// A private OpenSSH server for integration tests.
//
//   SshdRigOptions options;                  // optional: CA, extra sshd_config lines...
//   SshdRig rig(options);                    // started, or throws with the log
//   ProcessOptions client;
//   client.env = rig.client_environment();
//   auto result = run_process(rig.ssh_argv("echo hi"), client);
//   EXPECT_EQ(result.out, "hi\n") << result.describe() << rig.read_log();
//
// Each rig runs /usr/sbin/sshd -D on 127.0.0.1 on a free port with its own
// host keys, sshd_config, authorized keys and log, all in a temporary
// directory, and lets the current user (root included) log in with a client
// key made for it. Nothing of the machine's own sshd, /etc/ssh or the user's
// ~/.ssh is used; as root the privilege-separation directory /run/sshd is
// created if missing. Any number of rigs may run at once. The destructor
// stops sshd (SIGTERM, then SIGKILL) and removes the directory.
struct SshdRigOptions {
  enum class Sftp { server_binary, internal };

  // Extra sshd_config lines: more users, PasswordAuthentication yes, Match
  // blocks. sshd keeps the first value it reads for a keyword, so the lines
  // before the first "Match" go ahead of the rig's own settings and override
  // them; from the first "Match" on they go at the end.
  std::vector<std::string> extra_config;
  Sftp sftp = Sftp::server_binary;
  // Creates a user CA and trusts it with TrustedUserCAKeys; see sign_user_key.
  bool certificate_authority = false;
  // Puts the rig's client key in authorized_keys (off to test certificates alone).
  bool authorize_client_key = true;
  // Further authorized_keys lines.
  std::vector<std::string> authorized_keys;
  std::string log_level = "DEBUG1";
  std::chrono::milliseconds ready_timeout{std::chrono::seconds(10)};
};

class SshdRig {
 public:
  explicit SshdRig(SshdRigOptions options = {});
  ~SshdRig();
  SshdRig(const SshdRig&) = delete;
  SshdRig& operator=(const SshdRig&) = delete;

  const std::string& host() const noexcept { return host_; }
  int port() const noexcept { return port_; }
  pid_t pid() const noexcept { return sshd_.pid(); }
  const std::string& user() const noexcept { return user_; }

  const std::filesystem::path& dir() const noexcept { return dir_.path(); }
  std::filesystem::path config_path() const { return dir_ / "sshd_config"; }
  std::filesystem::path log_path() const { return dir_ / "sshd.log"; }
  std::filesystem::path authorized_keys_path() const { return dir_ / "authorized_keys"; }
  std::filesystem::path known_hosts_path() const { return dir_ / "known_hosts"; }
  std::filesystem::path client_key_path() const { return dir_ / "client" / "id_ed25519"; }

  // A catalog table naming this server `name`, logging in as `login` (the
  // rig's user when empty) with the client key; `extra` lines follow as given.
  std::string catalog_table(std::string_view name, std::string_view login = {}, std::string_view extra = {}) const;
  std::filesystem::path client_public_key_path() const { return dir_ / "client" / "id_ed25519.pub"; }
  // HOME for client processes, an empty directory of the rig.
  std::filesystem::path client_home() const { return dir_ / "home"; }
  const std::vector<std::filesystem::path>& host_public_key_paths() const noexcept { return host_public_keys_; }

  // The sshd log so far (sshd's own stderr output is appended after it).
  std::string read_log() const;
  // Polls the log until it contains `fragment`; false at the timeout.
  bool wait_for_log(std::string_view fragment,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Appends a line to authorized_keys; sshd reads the file at each login.
  void add_authorized_key(std::string_view line) const;

  // With certificate_authority: the CA's private and public key.
  std::filesystem::path ca_key_path() const { return dir_ / "ca" / "user_ca"; }
  std::filesystem::path ca_public_key_path() const { return dir_ / "ca" / "user_ca.pub"; }
  // Signs `public_key` ("x.pub") with the user CA into "x-cert.pub", beside
  // it, and returns that path. `principals` is comma-separated; `validity`
  // takes ssh-keygen's -V forms.
  std::filesystem::path sign_user_key(const std::filesystem::path& public_key, std::string_view identity,
                                      std::string_view principals,
                                      std::string_view validity = "-5m:+1h") const;

  // OpenSSH client command line for logging in as `user` (default: user())
  // and running `command`, isolated from any user or system configuration.
  std::vector<std::string> ssh_argv(std::string_view command, std::string_view login = {}) const;
  // Environment for client processes: HOME=client_home(), minimal PATH.
  std::vector<std::string> client_environment() const;

 private:
  enum class Start { ready, port_taken, failed };

  void make_keys();
  void write_config() const;
  Start try_start(std::string& failure);
  void write_known_hosts() const;

  SshdRigOptions options_;
  TempDir dir_;
  std::string host_ = "127.0.0.1";
  std::string user_;
  int port_ = 0;
  std::vector<std::filesystem::path> host_keys_;
  std::vector<std::filesystem::path> host_public_keys_;
  ChildProcess sshd_;
};

}  // namespace fernquill::test
