#include "ssh/host_key/known_hosts.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"
#include "test_keys.h"

namespace fernquill::ssh {
namespace {

using testing::error_message;

TEST(KnownHostsTarget, BareHostOnPort22AndBracketsOtherwise) {
  EXPECT_EQ(known_hosts_target("db1", 22), "db1");
  EXPECT_EQ(known_hosts_target("db1", 2222), "[db1]:2222");
  EXPECT_EQ(known_hosts_target("2001:db8::1", 22), "2001:db8::1");
  EXPECT_EQ(known_hosts_target("[2001:db8::1]", 22), "2001:db8::1");
  EXPECT_EQ(known_hosts_target("[2001:db8::1]", 2200), "[2001:db8::1]:2200");
}

struct MatchCase {
  const char* field;
  const char* target;
  bool matches;
};

class HostFieldMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(HostFieldMatching, FollowsOpenSshPatterns) {
  EXPECT_EQ(known_hosts_host_matches(GetParam().field, GetParam().target), GetParam().matches)
      << GetParam().field << " vs " << GetParam().target;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostFieldMatching,
    ::testing::Values(MatchCase{"db1", "db1", true}, MatchCase{"db1", "db10", false},
                      MatchCase{"db1", "[db1]:2222", false}, MatchCase{"web,db1,10.0.0.5", "db1", true},
                      MatchCase{"DB1.Example.COM", "db1.example.com", true},
                      MatchCase{"[db1]:2222", "[db1]:2222", true}, MatchCase{"[db1]:2222", "db1", false},
                      MatchCase{"[db1]:2222", "[db1]:22", false}, MatchCase{"*.example.com", "db1.example.com", true},
                      MatchCase{"*.example.com", "example.com", false}, MatchCase{"db?", "db1", true},
                      MatchCase{"db?", "db12", false}, MatchCase{"[*.example.com]:*", "[a.example.com]:2222", true},
                      MatchCase{"*", "anything", true},
                      MatchCase{"!db2.example.com,*.example.com", "db1.example.com", true},
                      MatchCase{"!db2.example.com,*.example.com", "db2.example.com", false},
                      MatchCase{"*.example.com,!db2.example.com", "db2.example.com", false},
                      MatchCase{"!db2", "db1", false}, MatchCase{",,db1,", "db1", true}, MatchCase{"", "db1", false},
                      MatchCase{"|1|bogus", "db1", false}, MatchCase{"|1|AAAA|", "db1", false}));

class KnownHostsEntries : public ::testing::Test {
 protected:
  test::TempDir dir;
  HostPublicKey ed = testing::make_key(dir, "ed", "ed25519");
  HostPublicKey other = testing::make_key(dir, "other", "ed25519");
};

TEST_F(KnownHostsEntries, YieldsMatchingLinesWithNumbersAndRevocation) {
  const std::string contents = "# a comment\n"
                               "\n"
                               "   \t\n"
                               "db1\n"                                             // too few fields
                               "db1 ssh-ed25519\n"                                 // too few fields
                               "web " + other.openssh_line() + "\n" +              // another host
                               "db1," + "web " + ed.openssh_line() + " comment words\n" +
                               "@revoked db1 " + other.openssh_line() + "\n" +
                               "@cert-authority *.example.com,db1 " + other.openssh_line() + "\n" +
                               "@unknown db1 " + other.openssh_line() + "\n" +
                               "#db1 " + other.openssh_line() + "\n" +
                               "  db1\t" + other.openssh_line() + "\r\n" +
                               "web ssh-ed25519 not-base64-but-not-ours\n";
  const auto entries = known_hosts_entries(contents, "db1");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].line, 7u);
  EXPECT_EQ(entries[0].key, ed);
  EXPECT_FALSE(entries[0].revoked);
  EXPECT_EQ(entries[1].line, 8u);
  EXPECT_EQ(entries[1].key, other);
  EXPECT_TRUE(entries[1].revoked);
  EXPECT_EQ(entries[2].line, 12u);
  EXPECT_EQ(entries[2].key, other);
}

TEST_F(KnownHostsEntries, AMatchingLineWithAnUndecodableKeyIsAnError) {
  EXPECT_EQ(error_message([] { known_hosts_entries("db0 x y\n\ndb1 ssh-ed25519 AAAA$\n", "db1"); }),
            "line 3: invalid ssh-ed25519 key data: not base64");
}

TEST_F(KnownHostsEntries, HashedNamesMatchLikeTheirPlainForm) {
  // ssh-keygen -H hashes a file in place, as OpenSSH's HashKnownHosts does.
  const auto file = dir.write("known_hosts", "db1.example.com " + ed.openssh_line() + "\n[db1.example.com]:2222 " +
                                                 other.openssh_line() + "\n");
  testing::run_keygen({"-H", "-f", file.string()});
  const std::string hashed = test::read_file(file);
  ASSERT_EQ(hashed.find("db1.example.com"), std::string::npos) << hashed;
  ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;

  auto entries = known_hosts_read(file, "db1.example.com", 22);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, ed);
  entries = known_hosts_read(file, "DB1.example.com", 2222);  // OpenSSH hashes the lower-cased name
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, other);
  EXPECT_TRUE(known_hosts_read(file, "db2.example.com", 22).empty());
}

TEST_F(KnownHostsEntries, MissingFileHasNoEntriesButAnUnreadableOneFails) {
  EXPECT_TRUE(known_hosts_read(dir / "absent" / "known_hosts", "db1", 22).empty());
  std::filesystem::create_directory(dir / "a_directory");
  EXPECT_NE(error_message([&] { known_hosts_read(dir / "a_directory", "db1", 22); }), "<no error>");
}

}  // namespace
}  // namespace fernquill::ssh
