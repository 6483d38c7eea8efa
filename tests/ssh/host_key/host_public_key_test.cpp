#include "ssh/host_key/host_public_key.h"

#include <memory>

#include <gtest/gtest.h>

#include "base/error.h"
#include "ssh/host_key/base64.h"
#include "support/temp_dir.h"
#include "test_keys.h"

namespace fernquill::ssh {
namespace {

using testing::error_message;

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64_decode(base64_encode(bytes, false)), bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("fo", false), "Zm8");
  EXPECT_FALSE(base64_decode("Zm8*"));
  EXPECT_FALSE(base64_decode("Z"));
  EXPECT_FALSE(base64_decode("Zm9=="));  // bits left over / wrong padding
  EXPECT_FALSE(base64_decode("Zm=8"));
}

class HostPublicKeyTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(HostPublicKeyTest, ReadsOpenSshLinesOfEveryTypeWithTheirFingerprints) {
  struct Case {
    const char* name;
    const char* type;
    int bits;
    const char* algorithm;
  };
  for (const auto& c : {Case{"ed", "ed25519", 0, "ssh-ed25519"}, Case{"p256", "ecdsa", 256, "ecdsa-sha2-nistp256"},
                        Case{"p384", "ecdsa", 384, "ecdsa-sha2-nistp384"},
                        Case{"p521", "ecdsa", 521, "ecdsa-sha2-nistp521"}, Case{"rsa", "rsa", 2048, "ssh-rsa"}}) {
    const std::string line = testing::make_key_line(dir, c.name, c.type, c.bits);
    const HostPublicKey key = parse_openssh_public_key(line);
    EXPECT_EQ(key.algorithm, c.algorithm);
    EXPECT_FALSE(key.certificate);
    // The line without its comment, as the library writes it.
    EXPECT_EQ(key.openssh_line(), line.substr(0, line.rfind(' ')));
    EXPECT_EQ(key.fingerprint(), testing::keygen_fingerprint(dir / (std::string(c.name) + ".pub")));
  }
}

TEST_F(HostPublicKeyTest, EqualityIgnoresCommentsAndBlanks) {
  const std::string line = testing::make_key_line(dir, "ed", "ed25519");
  const auto key = parse_openssh_public_key(line);
  const auto bare = parse_openssh_public_key("  " + key.openssh_line() + "\t\n");
  EXPECT_EQ(key, bare);
  EXPECT_NE(key, testing::make_key(dir, "other", "ed25519"));
}

TEST_F(HostPublicKeyTest, RefusesUnreadableLinesWithTheParsersReason) {
  const auto key = testing::make_key(dir, "ed", "ed25519");
  const std::string data = key.openssh_line().substr(key.algorithm.size() + 1);
  EXPECT_EQ(error_message([] { parse_openssh_public_key(""); }), "invalid OpenSSH public key: the text is empty");
  EXPECT_EQ(error_message([] { parse_openssh_public_key("ssh-ed25519"); }),
            "invalid OpenSSH public key: no key data after the key type");
  EXPECT_EQ(error_message([] { parse_openssh_public_key("ssh-ed25519 AAAA$$"); }),
            "invalid OpenSSH public key: invalid ssh-ed25519 key data: not base64");
  EXPECT_EQ(error_message([&] { parse_openssh_public_key("ssh-rsa " + data); }),
            "invalid OpenSSH public key: invalid ssh-rsa key data: the data holds another key type");
  // A well-formed name followed by truncated key material.
  const std::string truncated = base64_encode(key.blob.substr(0, key.blob.size() - 5));
  EXPECT_EQ(error_message([&] { parse_openssh_public_key("ssh-ed25519 " + truncated); }),
            "invalid OpenSSH public key: invalid ssh-ed25519 key data: the key cannot be read");
}

TEST_F(HostPublicKeyTest, HostCertificatesAreMarked) {
  testing::make_key_line(dir, "host", "ed25519");
  const auto certificate = parse_openssh_public_key(testing::make_host_certificate_line(dir, "host"));
  EXPECT_TRUE(certificate.certificate);
  EXPECT_EQ(certificate.algorithm, "ssh-ed25519-cert-v01@openssh.com");
}

TEST_F(HostPublicKeyTest, ConvertsLibsshKeys) {
  ssh_key generated = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ECDSA_P384, 384, &generated), SSH_OK);
  const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owner(generated, &ssh_key_free);
  ssh_key pub = nullptr;
  ASSERT_EQ(ssh_pki_export_privkey_to_pubkey(generated, &pub), SSH_OK);
  const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> pub_owner(pub, &ssh_key_free);

  const HostPublicKey key = host_public_key_from_ssh_key(pub);
  EXPECT_EQ(key.algorithm, "ecdsa-sha2-nistp384");
  EXPECT_FALSE(key.certificate);
  char* text = nullptr;
  ASSERT_EQ(ssh_pki_export_pubkey_base64(pub, &text), SSH_OK);
  EXPECT_EQ(key.openssh_line(), std::string("ecdsa-sha2-nistp384 ") + text);
  ssh_string_free_char(text);
  EXPECT_EQ(parse_openssh_public_key(key.openssh_line()), key);

  // A certificate read by libssh keeps its mark.
  testing::make_key_line(dir, "host", "ed25519");
  const std::string cert_line = testing::make_host_certificate_line(dir, "host");
  ssh_key cert = nullptr;
  const auto b64 = cert_line.substr(cert_line.find(' ') + 1, cert_line.rfind(' ') - cert_line.find(' ') - 1);
  ASSERT_EQ(ssh_pki_import_cert_base64(b64.c_str(), SSH_KEYTYPE_ED25519_CERT01, &cert), SSH_OK);
  const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> cert_owner(cert, &ssh_key_free);
  EXPECT_TRUE(host_public_key_from_ssh_key(cert).certificate);
}

}  // namespace
}  // namespace fernquill::ssh
