// A real companion daemon of the fernquill program: its run-time files are
// private to the user that runs it, and its loopback port attaches only a
// client that presents the endpoint's token, so that another local user can
// neither read the token nor attach without it; control requests ask it for
// its status and stop it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>

#include "base/environment.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "companion/client/control_request.h"
#include "companion/ipc/endpoint.h"
#include "companion/ipc/handshake.h"
#include "companion/profile/companion_location.h"
#include "companion/profile/local_profile.h"
#include "support/io_runner.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_accounts.h"

namespace fernquill::companion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Connects to the daemon's loopback port, writes one handshake line and
// reads what comes back until the daemon answers or closes (at most 2 s).
std::string handshake_answer(std::uint16_t port, const std::string& line) {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return "socket failed";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "connect failed";
  }
  timeval limit{2, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::write(socket.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
  std::string answer;
  char buffer[256];
  while (answer.find('\n') == std::string::npos) {
    const ssize_t n = ::read(socket.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class CompanionDaemonRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0755);  // another user may reach the home, not the profile
    home_ = dir_.path() / "home";
    fs::create_directories(home_ / ".fernquill");
    dir_.write("home/.fernquill/servers.toml", "[ssh_servers.web1]\nhost = \"10.0.0.5\"\nuser = \"deploy\"\n");
    env_ = {"PATH=/usr/bin:/bin", "HOME=" + home_.string()};
    profile_ = local_profile_ensure(base::Environment(base::Environment::Vars{{"HOME", home_.string()}}));
    paths_ = companion_profile_locate(profile_, fs::canonical(FERNQUILL_BINARY));
    daemon_ = test::ChildProcess(
        test::spawn({FERNQUILL_BINARY, "--companion-daemon", "--client-config", profile_.string()}, env_, {}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        endpoint_ = companion_endpoint_read(paths_.endpoint);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(50ms);
      }
    }
    FAIL() << "the daemon published no endpoint; its log:\n" << test::read_file(paths_.daemon_log);
  }

  test::TempDir dir_;
  fs::path home_;
  std::vector<std::string> env_;
  fs::path profile_;
  CompanionPaths paths_;
  test::ChildProcess daemon_;
  Endpoint endpoint_;
};

TEST_F(CompanionDaemonRig, RunTimeFilesArePrivateAndOnlyTheTokenAttaches) {
  EXPECT_EQ(mode_of(paths_.directory), 0700u);
  for (const fs::path& file : {paths_.endpoint, paths_.daemon_lock, paths_.daemon_log, profile_}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }

  const std::string right = handshake_encode(Handshake{endpoint_.token, HandshakeOperation::attach});
  EXPECT_EQ(handshake_answer(endpoint_.port, right), kHandshakeAccepted);

  std::string wrong_token = endpoint_.token;
  wrong_token[0] = wrong_token[0] == 'a' ? 'b' : 'a';
  for (const std::string& line :
       {handshake_encode(Handshake{wrong_token, HandshakeOperation::attach}), std::string("{\"token\":\"\"}\n"),
        std::string("not a handshake\n")}) {
    const std::string answer = handshake_answer(endpoint_.port, line);
    EXPECT_NE(answer, kHandshakeAccepted) << line;
  }
}

TEST_F(CompanionDaemonRig, AnotherUserCanNeitherReadTheTokenNorAttach) {
  FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS();
  const test::TestAccount other = test::ensure_test_account(test::TestAccountKind::bash_shell);
  const passwd* entry = ::getpwnam(other.name.c_str());
  ASSERT_NE(entry, nullptr);
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  const std::uint16_t port = endpoint_.port;
  const std::string endpoint_path = paths_.endpoint.string();

  // The other user's side runs in a child that gave up root: exit status 0
  // when it could neither read the endpoint nor attach with a guessed token.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(10);
    const int fd = ::open(endpoint_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) ::_exit(11);
    const std::string guessed(64, '0');
    if (handshake_answer(port, handshake_encode(Handshake{guessed, HandshakeOperation::attach})) ==
        kHandshakeAccepted) {
      ::_exit(12);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: dropping root failed, 11: the endpoint was readable, 12: attached";
}

TEST_F(CompanionDaemonRig, StatusAndStopControlRequests) {
  test::IoRunner runner;
  const fs::path program = fs::canonical(FERNQUILL_BINARY);
  const nlohmann::json status =
      runner.run(companion_control_request_for(profile_, program, HandshakeOperation::status));
  EXPECT_EQ(status.value("success", false), true) << status.dump();
  EXPECT_FALSE(status.contains("stopped"));

  const nlohmann::json stopped = runner.run(companion_control_request_for(profile_, program, HandshakeOperation::stop));
  EXPECT_EQ(stopped.value("stopped", false), true) << stopped.dump();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!daemon_.exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(daemon_.exited()) << "the daemon still runs after an accepted stop";

  // With no daemon there is nobody to ask, and none is started.
  EXPECT_THROW(runner.run(companion_control_request_for(profile_, program, HandshakeOperation::status)),
               base::Error);
}

}  // namespace
}  // namespace fernquill::companion
