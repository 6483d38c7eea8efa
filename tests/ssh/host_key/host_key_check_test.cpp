#include "ssh/host_key/host_key_check.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "ssh/host_key/host_key_error.h"
#include "ssh/host_key/host_key_lock.h"
#include "ssh/host_key/known_hosts_locking.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_keys.h"

namespace fernquill::ssh {
namespace {

namespace fs = std::filesystem;
using testing::error_message;
using testing::run_await;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class KnownHostsCheck : public ::testing::Test {
 protected:
  test::TempDir dir;
  HostPublicKey ed = testing::make_key(dir, "ed", "ed25519");
  HostPublicKey ed_other = testing::make_key(dir, "ed_other", "ed25519");
  HostPublicKey rsa = testing::make_key(dir, "rsa", "rsa", 2048);
  fs::path home = dir / "home";
  fs::path file = home / ".ssh" / "known_hosts";

  HostKeyPolicy policy(std::string host = "db1.example.com", std::uint16_t port = 22) const {
    return {KnownHostsSource{file, nullptr}, std::move(host), port, std::nullopt};
  }
  HostKeyDecision check(const HostKeyPolicy& p, const HostPublicKey& key) const {
    return run_await(check_server_host_key(p, key));
  }
  void write_known_hosts(const std::string& contents) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << contents;
  }
  std::string refusal(const std::string& fingerprint, const std::string& cause) const {
    return "SSH host key verification failed for db1.example.com:22 (presented fingerprint " + fingerprint +
           "); independently verify this fingerprint before manually updating " + file.string() +
           "; no key was learned: " + cause;
  }
};

TEST_F(KnownHostsCheck, FirstContactCreatesPrivateFilesAndLearnsTheKey) {
  test::LogCapture log;
  ASSERT_FALSE(fs::exists(home));
  EXPECT_EQ(check(policy(), ed), HostKeyDecision::accept);
  EXPECT_EQ(test::read_file(file), "\ndb1.example.com " + ed.openssh_line() + "\n");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(log.contains(ed.fingerprint())) << ::testing::PrintToString(log.lines());

  // Learned once; the next check accepts without writing.
  EXPECT_EQ(check(policy(), ed), HostKeyDecision::accept);
  EXPECT_EQ(test::read_file(file), "\ndb1.example.com " + ed.openssh_line() + "\n");
}

TEST_F(KnownHostsCheck, LearningUsesBracketsForOtherPortsAndKeepsLinesWhole) {
  write_known_hosts("other.example.com " + rsa.openssh_line());  // no final line feed
  fs::permissions(file, fs::perms(0644));
  EXPECT_EQ(check(policy("db1.example.com", 2222), ed), HostKeyDecision::accept);
  EXPECT_EQ(check(policy("[2001:db8::5]", 2200), ed_other), HostKeyDecision::accept);
  EXPECT_EQ(test::read_file(file), "other.example.com " + rsa.openssh_line() + "\n[db1.example.com]:2222 " +
                                       ed.openssh_line() + "\n[2001:db8::5]:2200 " + ed_other.openssh_line() + "\n");
  EXPECT_EQ(mode_of(file), 0644u);  // an existing file keeps its mode
  // The learned lines are found again under the same host and port only.
  EXPECT_EQ(check(policy("db1.example.com", 2222), ed), HostKeyDecision::accept);
  EXPECT_EQ(check(policy("[2001:db8::5]", 2200), ed_other), HostKeyDecision::accept);
  EXPECT_THROW(check(policy("db1.example.com", 2222), ed_other), HostKeyError);
}

TEST_F(KnownHostsCheck, ConcurrentFirstContactsLearnTheKeyOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (check_known_hosts_host_key(KnownHostsSource{file, nullptr}, "db1.example.com", 22, ed) ==
          HostKeyDecision::accept) {
        ++accepted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 8);
  EXPECT_EQ(test::read_file(file), "\ndb1.example.com " + ed.openssh_line() + "\n");
}

TEST_F(KnownHostsCheck, RefusesToLearnForAnInvalidHostText) {
  for (const std::string host : {"db1 evil", "db1\nevil", "*.example.com", "a,b"}) {
    EXPECT_EQ(error_message([&] { check(policy(host), ed); }),
              "recording the new SSH host key for " + host + ":22")
        << host;
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(KnownHostsCheck, ALearningFailureIsNotARefusalText) {
  // A dangling link reads as a missing file, but the append cannot create it.
  fs::create_directories(file.parent_path());
  fs::create_symlink(dir / "missing" / "known_hosts", file);
  try {
    check(policy(), ed);
    FAIL() << "accepted";
  } catch (const HostKeyError& error) {
    FAIL() << error.message();
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "recording the new SSH host key for db1.example.com:22");
    EXPECT_GT(error.chain().size(), 1u);
  }
}

struct FileCase {
  const char* name;
  // The file: "{ed}", "{ed_other}", "{rsa}" stand for key lines.
  const char* contents;
  // Empty: accepted; otherwise the refusal's cause.
  const char* cause;
};

class KnownHostsDecisions : public KnownHostsCheck, public ::testing::WithParamInterface<FileCase> {};

TEST_P(KnownHostsDecisions, JudgesThePresentedEd25519Key) {
  std::string contents = GetParam().contents;
  for (const auto& [token, key] : {std::pair{"{ed}", &ed}, {"{ed_other}", &ed_other}, {"{rsa}", &rsa}}) {
    for (auto at = contents.find(token); at != std::string::npos; at = contents.find(token)) {
      contents.replace(at, std::string_view(token).size(), key->openssh_line());
    }
  }
  write_known_hosts(contents);
  const std::string cause = GetParam().cause;
  if (cause.empty()) {
    EXPECT_EQ(check(policy(), ed), HostKeyDecision::accept);
  } else {
    EXPECT_EQ(error_message([&] { check(policy(), ed); }), refusal(ed.fingerprint(), cause));
  }
  EXPECT_EQ(test::read_file(file), contents) << "the file must not change";
}

INSTANTIATE_TEST_SUITE_P(
    Files, KnownHostsDecisions,
    ::testing::Values(
        FileCase{"equal", "db1.example.com {ed}\n", ""},
        FileCase{"equal_among_others", "web {ed_other}\ndb1.example.com,web {ed} comment\ndb1.example.com {rsa}\n", ""},
        FileCase{"wildcard", "*.example.com {ed}\n", ""},
        FileCase{"negated_wildcard_leaves_the_plain_line", "!db1.example.com,*.example.com {ed_other}\ndb1.example.com {ed}\n", ""},
        FileCase{"changed", "# header\ndb1.example.com {ed_other}\n", "The server key changed at line 2"},
        FileCase{"changed_by_wildcard", "db1.example.com {ed}\n*.example.com {ed_other}\n",
                 "The server key changed at line 2"},
        FileCase{"first_differs_second_equal", "db1.example.com {ed_other}\ndb1.example.com {ed}\n",
                 "The server key changed at line 1"},
        FileCase{"first_equal_second_differs", "db1.example.com {ed}\ndb1.example.com {ed_other}\n",
                 "The server key changed at line 2"},
        FileCase{"revoked_beats_an_equal_line", "db1.example.com {ed}\n@revoked db1.example.com {ed}\n",
                 "The server key changed at line 2"},
        FileCase{"revoked_for_every_host", "@revoked * {ed}\n", "The server key changed at line 1"},
        FileCase{"only_other_algorithms", "\ndb1.example.com {rsa}\n", "The server key changed at line 2"},
        FileCase{"only_a_revoked_other_key", "x y\n@revoked db1.example.com {ed_other}\n",
                 "The server key changed at line 2"},
        FileCase{"undecodable_matching_line", "db1.example.com ssh-ed25519 AAAA$\n",
                 "line 1: invalid ssh-ed25519 key data: not base64"}),
    [](const ::testing::TestParamInfo<FileCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(KnownHostsCheck, CertificateAuthorityLinesAreNotHostKeys) {
  write_known_hosts("@cert-authority *.example.com " + ed_other.openssh_line() + "\n");
  EXPECT_EQ(check(policy(), ed), HostKeyDecision::accept);
  EXPECT_EQ(test::read_file(file), "@cert-authority *.example.com " + ed_other.openssh_line() +
                                       "\ndb1.example.com " + ed.openssh_line() + "\n");
}

TEST_F(KnownHostsCheck, AnUnreadableFileIsARefusal) {
  fs::create_directories(file);  // a directory where the file belongs
  const auto message = error_message([&] { check(policy(), ed); });
  EXPECT_TRUE(message.starts_with(refusal(ed.fingerprint(), "reading " + file.string() + ": "))) << message;
}

TEST_F(KnownHostsCheck, HostCertificatesAreRefusedEvenWhenTheirKeyIsKnown) {
  const std::string certificate_line = testing::make_host_certificate_line(dir, "ed");
  auto certificate = parse_openssh_public_key(certificate_line);
  write_known_hosts("db1.example.com " + ed.openssh_line() + "\n");
  EXPECT_EQ(check(policy(), certificate), HostKeyDecision::refuse);
  auto pinned = policy();
  pinned.pinned_key = certificate_line;
  EXPECT_EQ(check(pinned, certificate), HostKeyDecision::refuse);
}

TEST_F(KnownHostsCheck, APinnedKeyDecidesAlone) {
  write_known_hosts("db1.example.com " + ed_other.openssh_line() + "\n");
  auto pinned = policy();
  pinned.pinned_key = ed.openssh_line() + " pinned comment";
  EXPECT_EQ(check(pinned, ed), HostKeyDecision::accept);
  EXPECT_EQ(check(pinned, ed_other), HostKeyDecision::refuse);
  pinned.host = "unknown.example.com";
  EXPECT_EQ(check(pinned, ed), HostKeyDecision::accept);
  EXPECT_EQ(test::read_file(file), "db1.example.com " + ed_other.openssh_line() + "\n");

  pinned.pinned_key = "ssh-ed25519";
  EXPECT_EQ(error_message([&] { check(pinned, ed); }), "invalid OpenSSH public key: no key data after the key type");
}

TEST_F(KnownHostsCheck, AnOrdinaryErrorUnderTheLocksLeavesThemUsable) {
  auto file_lock = std::make_shared<HostKeyLock>();
  auto p = policy();
  std::get<KnownHostsSource>(p.source).file_lock = file_lock;
  EXPECT_THROW(with_known_hosts_locked(std::get<KnownHostsSource>(p.source),
                                       []() -> int { throw base::Error("ordinary"); }),
               base::Error);
  EXPECT_FALSE(file_lock->poisoned());
  EXPECT_EQ(check(p, ed), HostKeyDecision::accept);
  EXPECT_EQ(check(p, ed), HostKeyDecision::accept);
}

// Poisoning the process-wide lock is for good, so it runs in a child process.
TEST_F(KnownHostsCheck, AnUnexpectedFailurePoisonsTheLocksForEveryLaterCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto file_lock = std::make_shared<HostKeyLock>();
        auto p = policy();
        std::get<KnownHostsSource>(p.source).file_lock = file_lock;
        try {
          with_known_hosts_locked(std::get<KnownHostsSource>(p.source),
                                  []() -> int { throw std::runtime_error("crash"); });
        } catch (const std::runtime_error&) {
        }
        bool ok = file_lock->poisoned() && process_host_key_lock().poisoned();
        ok = ok && error_message([&] { check(p, ed); }) == "host-key lock poisoned";
        ok = ok && error_message([&] { check(policy(), ed); }) == "host-key lock poisoned";
        ok = ok && !fs::exists(file);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace fernquill::ssh
