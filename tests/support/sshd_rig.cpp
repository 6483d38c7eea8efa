#include "support/sshd_rig.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace fernquill::test {
namespace {

namespace fs = std::filesystem;
using base::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";
constexpr int kStartAttempts = 5;

std::string read_if_present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored) ? read_file(path) : std::string();
}

void run_checked(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ProcessOptions options;
  options.env = env;
  const auto result = run_process(argv, options);
  if (!result.ok()) throw std::runtime_error("sshd rig: " + argv.front() + " failed: " + result.describe());
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port the kernel just handed out; another process may still take it
// before sshd binds it, which try_start detects.
int pick_free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = loopback(0);
  socklen_t length = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("sshd rig: no free port: ") + std::strerror(errno));
  }
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = loopback(port);
  return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) throw std::runtime_error("sshd rig: the current user has no passwd entry");
  return entry->pw_name;
}

}  // namespace

SshdRig::SshdRig(SshdRigOptions options) : options_(std::move(options)), user_(current_user()) {
  // Traversable by others, so sshd can read authorized_keys as another
  // login user when a test adds one; private keys stay 0600.
  ::chmod(dir_.path().c_str(), 0711);
  fs::create_directories(client_home());
  make_keys();
  std::string keys = options_.authorize_client_key ? read_file(client_public_key_path()) : std::string();
  for (const auto& line : options_.authorized_keys) keys += line + "\n";
  dir_.write("authorized_keys", keys, 0644);

  if (::geteuid() == 0 && ::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error(std::string("sshd rig: creating /run/sshd: ") + std::strerror(errno));
  }

  std::string failure;
  for (int attempt = 1;; ++attempt) {
    port_ = pick_free_port();
    const Start outcome = try_start(failure);
    if (outcome == Start::ready) break;
    if (outcome == Start::failed || attempt == kStartAttempts) {
      throw std::runtime_error("sshd rig: " + failure + "\n--- sshd log ---\n" + read_log());
    }
  }
  write_known_hosts();
}

SshdRig::~SshdRig() { sshd_.stop(); }

void SshdRig::make_keys() {
  const auto env = client_environment();
  fs::create_directories(dir_ / "client");
  fs::create_directories(dir_ / "host_keys");
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    const auto key = dir_ / "host_keys" / (std::string("ssh_host_") + type + "_key");
    std::vector<std::string> argv{kSshKeygen, "-q", "-t", type, "-N", "", "-C", "rig-host", "-f", key.string()};
    if (std::string_view(type) == "rsa") argv.insert(argv.end(), {"-b", "2048"});  // quicker to make than the default
    run_checked(argv, env);
    host_keys_.push_back(key);
    host_public_keys_.push_back(key.string() + ".pub");
  }
  run_checked({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "rig-client", "-f", client_key_path().string()},
              env);
  if (options_.certificate_authority) {
    fs::create_directories(dir_ / "ca");
    run_checked({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "rig-user-ca", "-f", ca_key_path().string()},
                env);
  }
}

void SshdRig::write_config() const {
  const auto& extra = options_.extra_config;
  const auto first_match = std::find_if(extra.begin(), extra.end(), [](const std::string& line) {
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    return strcasecmp(keyword.c_str(), "Match") == 0;
  });
  std::ostringstream config;
  for (auto line = extra.begin(); line != first_match; ++line) config << *line << "\n";
  config << "ListenAddress " << host_ << ':' << port_ << "\n"
         << "AddressFamily inet\n";
  for (const auto& key : host_keys_) config << "HostKey " << key.string() << "\n";
  config << "PidFile " << (dir_ / "sshd.pid").string() << "\n"
         << "LogLevel " << options_.log_level << "\n"
         << "UsePAM no\n"
         << "StrictModes no\n"
         << "UseDNS no\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\n"
         << "PermitRootLogin prohibit-password\n"
         << "AuthorizedKeysFile " << authorized_keys_path().string() << "\n"
         << "AuthorizedPrincipalsFile none\n"
         << "PermitUserRC no\n"
         << "PermitUserEnvironment no\n"
         << "X11Forwarding no\n"
         << "PrintMotd no\n"
         << "PrintLastLog no\n"
         << "MaxStartups 100\n"
         << "Subsystem sftp "
         << (options_.sftp == SshdRigOptions::Sftp::internal ? "internal-sftp" : kSftpServer) << "\n";
  if (options_.certificate_authority) config << "TrustedUserCAKeys " << ca_public_key_path().string() << "\n";
  for (auto line = first_match; line != extra.end(); ++line) config << *line << "\n";
  dir_.write("sshd_config", config.str(), 0644);
}

SshdRig::Start SshdRig::try_start(std::string& failure) {
  write_config();
  std::error_code ignored;
  fs::remove(log_path(), ignored);
  UniqueFd output(::open((dir_ / "sshd.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!output) throw std::runtime_error(std::string("sshd rig: opening sshd.stderr: ") + std::strerror(errno));

  sshd_ = ChildProcess(spawn({kSshd, "-D", "-f", config_path().string(), "-E", log_path().string()},
                             minimal_environment(), {-1, output.get(), output.get()}));
  const std::string listening = "Server listening on " + host_ + " port " + std::to_string(port_);
  const auto deadline = Clock::now() + options_.ready_timeout;
  while (Clock::now() < deadline) {
    if (sshd_.exited()) {
      failure = "sshd exited during start-up (wait status " + std::to_string(sshd_.exit_status()) + ")";
      return read_log().find("Address already in use") != std::string::npos ? Start::port_taken : Start::failed;
    }
    if (read_if_present(log_path()).find(listening) != std::string::npos && accepts_connections(port_)) {
      return Start::ready;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sshd_.stop();
  failure = "sshd did not accept connections on port " + std::to_string(port_) + " within " +
            std::to_string(options_.ready_timeout.count()) + " ms";
  return Start::failed;
}

void SshdRig::write_known_hosts() const {
  std::string lines;
  for (const auto& path : host_public_keys_) {
    std::istringstream key(read_file(path));
    std::string type;
    std::string blob;
    key >> type >> blob;
    lines += "[" + host_ + "]:" + std::to_string(port_) + " " + type + " " + blob + "\n";
  }
  dir_.write("known_hosts", lines, 0644);
}

std::string SshdRig::catalog_table(std::string_view name, std::string_view login, std::string_view extra) const {
  return "[ssh_servers." + std::string(name) + "]\nhost = \"" + host() + "\"\nport = " + std::to_string(port()) +
         "\nuser = \"" + (login.empty() ? user() : std::string(login)) + "\"\nkey_path = \"" +
         client_key_path().string() + "\"\n" + std::string(extra);
}

std::string SshdRig::read_log() const {
  std::string log = read_if_present(log_path());
  const std::string errors = read_if_present(dir_ / "sshd.stderr");
  if (!errors.empty()) log += "--- sshd stderr ---\n" + errors;
  return log;
}

bool SshdRig::wait_for_log(std::string_view fragment, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (read_if_present(log_path()).find(fragment) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SshdRig::add_authorized_key(std::string_view line) const {
  std::ofstream out(authorized_keys_path(), std::ios::app);
  out << line << (line.ends_with('\n') ? "" : "\n");
  if (!out) throw std::runtime_error("sshd rig: writing " + authorized_keys_path().string());
}

fs::path SshdRig::sign_user_key(const fs::path& public_key, std::string_view identity, std::string_view principals,
                                std::string_view validity) const {
  if (!options_.certificate_authority) throw std::runtime_error("sshd rig: started without a certificate authority");
  run_checked({kSshKeygen, "-q", "-s", ca_key_path().string(), "-I", std::string(identity), "-n",
               std::string(principals), "-V", std::string(validity), public_key.string()},
              client_environment());
  std::string stem = public_key.string();
  if (stem.ends_with(".pub")) stem.resize(stem.size() - 4);
  return stem + "-cert.pub";
}

std::vector<std::string> SshdRig::ssh_argv(std::string_view command, std::string_view login) const {
  return {kSsh,
          "-F", "/dev/null",
          "-o", "UserKnownHostsFile=" + known_hosts_path().string(),
          "-o", "GlobalKnownHostsFile=/dev/null",
          "-o", "StrictHostKeyChecking=yes",
          "-o", "UpdateHostKeys=no",
          "-o", "IdentitiesOnly=yes",
          "-o", "IdentityAgent=none",
          "-o", "BatchMode=yes",
          "-o", "ConnectTimeout=10",
          "-i", client_key_path().string(),
          "-p", std::to_string(port_),
          std::string(login.empty() ? std::string_view(user_) : login) + "@" + host_,
          std::string(command)};
}

std::vector<std::string> SshdRig::client_environment() const {
  auto env = minimal_environment();
  env.push_back("HOME=" + client_home().string());
  env.push_back("USER=" + user_);
  return env;
}

}  // namespace fernquill::test
