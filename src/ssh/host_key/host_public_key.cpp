#include "ssh/host_key/host_public_key.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/error.h"
#include "ssh/host_key/base64.h"

namespace fernquill::ssh {

using base::Error;

namespace {

struct KeyFree {
  void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyFree>;

bool is_certificate_algorithm(std::string_view algorithm) noexcept {
  return algorithm.ends_with("-cert-v01@openssh.com") || algorithm.ends_with("-cert-v00@openssh.com");
}

// The first SSH string of a wire encoding: a 32-bit big-endian length and
// that many bytes.
std::optional<std::string_view> leading_name(std::string_view blob) noexcept {
  if (blob.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(blob[i]);
  if (length == 0 || length > blob.size() - 4) return std::nullopt;
  return blob.substr(4, length);
}

std::string_view trim_blanks(std::string_view text) noexcept {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

HostPublicKey HostPublicKey::from_blob(std::string blob) {
  const auto name = leading_name(blob);
  if (!name) throw Error("the key encoding does not begin with an algorithm name", base::ErrorKind::invalid_data);
  HostPublicKey key;
  key.algorithm = std::string(*name);
  key.certificate = is_certificate_algorithm(key.algorithm);
  key.blob = std::move(blob);
  return key;
}

std::string HostPublicKey::openssh_line() const { return algorithm + " " + base64_encode(blob); }

std::string HostPublicKey::fingerprint() const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(blob.data(), blob.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw Error("computing a SHA-256 host key fingerprint failed");
  }
  return "SHA256:" +
         base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length), /*pad=*/false);
}

HostPublicKey host_public_key_from_ssh_key(ssh_key key) {
  if (key == nullptr) throw Error("the server presented no host key");
  char* text = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK || text == nullptr) {
    throw Error("the server's host key could not be encoded");
  }
  std::string encoded(text);
  ssh_string_free_char(text);
  auto blob = base64_decode(encoded);
  if (!blob) throw Error("the server's host key could not be encoded");
  HostPublicKey result = HostPublicKey::from_blob(std::move(*blob));
  const auto type = ssh_key_type(key);
  if (type == SSH_KEYTYPE_RSA_CERT01 || type == SSH_KEYTYPE_ED25519_CERT01 ||
      type == SSH_KEYTYPE_ECDSA_P256_CERT01 || type == SSH_KEYTYPE_ECDSA_P384_CERT01 ||
      type == SSH_KEYTYPE_ECDSA_P521_CERT01) {
    result.certificate = true;
  }
  return result;
}

HostPublicKey server_host_key(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) {
    throw Error("the server presented no host key");
  }
  const KeyHandle owner(key);
  return host_public_key_from_ssh_key(key);
}

HostPublicKey decode_public_key(std::string_view type, std::string_view base64) {
  auto blob = base64_decode(base64);
  if (!blob) throw Error(fmt::format("invalid {} key data: not base64", type), base::ErrorKind::invalid_data);
  const auto name = leading_name(*blob);
  if (!name || *name != type) {
    throw Error(fmt::format("invalid {} key data: the data holds another key type", type),
                base::ErrorKind::invalid_data);
  }
  const std::string type_text(type);
  const auto known = ssh_key_type_from_name(type_text.c_str());
  if (known != SSH_KEYTYPE_UNKNOWN) {
    // Let libssh read the key material too, so that a damaged key is caught
    // here and not compared as an opaque string.
    const std::string text(base64);
    ssh_key parsed = nullptr;
    const int rc = is_certificate_algorithm(type) ? ssh_pki_import_cert_base64(text.c_str(), known, &parsed)
                                                  : ssh_pki_import_pubkey_base64(text.c_str(), known, &parsed);
    const KeyHandle handle(parsed);
    if (rc != SSH_OK || parsed == nullptr) {
      throw Error(fmt::format("invalid {} key data: the key cannot be read", type), base::ErrorKind::invalid_data);
    }
  }
  return HostPublicKey::from_blob(std::move(*blob));
}

HostPublicKey parse_openssh_public_key(std::string_view line) {
  const std::string_view text = trim_blanks(line);
  const auto blank = text.find_first_of(" \t");
  if (text.empty()) throw Error("invalid OpenSSH public key: the text is empty", base::ErrorKind::invalid_input);
  if (blank == std::string_view::npos) {
    throw Error("invalid OpenSSH public key: no key data after the key type", base::ErrorKind::invalid_input);
  }
  const std::string_view type = text.substr(0, blank);
  std::string_view rest = trim_blanks(text.substr(blank));
  const auto end = rest.find_first_of(" \t");
  const std::string_view data = rest.substr(0, end);
  try {
    return decode_public_key(type, data);
  } catch (const Error& error) {
    throw Error("invalid OpenSSH public key: " + error.message(), base::ErrorKind::invalid_input);
  }
}

}  // namespace fernquill::ssh
