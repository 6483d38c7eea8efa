#include "ssh/host_key/host_key_algorithms.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/error.h"

#include "support/temp_dir.h"
#include "test_keys.h"

namespace fernquill::ssh {
namespace {

using Names = std::vector<std::string>;

const Names table_order = {"ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                           "rsa-sha2-512", "rsa-sha2-256",        "ssh-rsa"};

TEST(HostKeyAlgorithmOrder, ExpectedAlgorithmsLeadInTableOrder) {
  EXPECT_EQ(host_key_algorithm_order(Names{}), table_order);
  EXPECT_EQ(host_key_algorithm_order(Names{"ecdsa-sha2-nistp384"}),
            (Names{"ecdsa-sha2-nistp384", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp521",
                   "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
  EXPECT_EQ(host_key_algorithm_order(Names{"ssh-rsa"}),
            (Names{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256",
                   "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"}));
  EXPECT_EQ(host_key_algorithm_order(Names{"ssh-rsa", "ecdsa-sha2-nistp521", "ssh-ed25519", "ssh-dss"}),
            (Names{"ssh-ed25519", "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa",
                   "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384"}));
  EXPECT_EQ(host_key_algorithm_option(host_key_algorithm_order(Names{"ssh-rsa"})),
            "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"
            "ecdsa-sha2-nistp521");
}

class HostKeyAlgorithmPreference : public ::testing::Test {
 protected:
  test::TempDir dir;
  HostPublicKey rsa = testing::make_key(dir, "rsa", "rsa", 2048);
  HostPublicKey p384 = testing::make_key(dir, "p384", "ecdsa", 384);
  std::filesystem::path file = dir / "known_hosts";

  HostKeyPolicy policy(std::uint16_t port = 22) const {
    return {KnownHostsSource{file, nullptr}, "db1", port, std::nullopt};
  }
};

TEST_F(HostKeyAlgorithmPreference, ReadsTheKnownHostsEntriesOfTheHostAndPort) {
  EXPECT_EQ(host_key_algorithm_preference(policy()), table_order);  // no file
  std::ofstream(file) << "db1 " << rsa.openssh_line() << "\n[db1]:2222 " << p384.openssh_line()
                      << "\n@revoked [db1]:2222 " << rsa.openssh_line() << "\n";
  EXPECT_EQ(host_key_algorithm_preference(policy()).front(), "rsa-sha2-512");
  EXPECT_EQ(host_key_algorithm_preference(policy(2222)).front(), "ecdsa-sha2-nistp384");
  EXPECT_EQ(host_key_algorithm_preference(policy(2222))[1], "ssh-ed25519");  // the revoked RSA key is not expected
}

TEST_F(HostKeyAlgorithmPreference, APinnedKeyWinsAndAStoreListsItsKeys) {
  std::ofstream(file) << "db1 " << rsa.openssh_line() << "\n";
  auto pinned = policy();
  pinned.pinned_key = p384.openssh_line();
  EXPECT_EQ(host_key_algorithm_preference(pinned).front(), "ecdsa-sha2-nistp384");
  pinned.pinned_key = "ssh-ed25519 !!";
  EXPECT_EQ(testing::error_message([&] { host_key_algorithm_preference(pinned); }),
            "invalid OpenSSH public key: invalid ssh-ed25519 key data: not base64");

  auto store = make_host_key_store();
  store->add_key("db1", p384);
  const HostKeyPolicy from_store{StoreSource{store, "db1"}, "db1", 22, std::nullopt};
  EXPECT_EQ(host_key_algorithm_preference(from_store).front(), "ecdsa-sha2-nistp384");
  const HostKeyPolicy unknown{StoreSource{store, "db2"}, "db2", 22, std::nullopt};
  EXPECT_EQ(host_key_algorithm_preference(unknown), table_order);
}

TEST_F(HostKeyAlgorithmPreference, AnUnreadableFileEndsTheAttempt) {
  std::ofstream(file) << "db1 ssh-rsa AAAA$\n";
  try {
    host_key_algorithm_preference(policy());
    FAIL() << "no error";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "reading SSH host keys for db1:22 from " + file.string() +
                                   "; independently verify the server fingerprint before manually updating this "
                                   "known_hosts file");
    EXPECT_EQ(error.chain().back(), "line 1: invalid ssh-rsa key data: not base64");
  }
}

}  // namespace
}  // namespace fernquill::ssh
