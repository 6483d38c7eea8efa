#pragma once

#include <string>
#include <string_view>

#include "ssh/libssh.h"

namespace fernquill::ssh {

// A public key as a server presents it or a file records it: the key's wire
// encoding (which begins with its algorithm name) and that name. Keys are
// equal when their algorithm and key material are; comments play no part.
struct HostPublicKey {
  std::string algorithm;  // e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"
  std::string blob;       // the SSH wire encoding
  bool certificate = false;

  // Reads the algorithm from the wire encoding; fails when the encoding does
  // not start with a readable name. Nothing else is checked.
  static HostPublicKey from_blob(std::string blob);

  // "{algorithm} {base64 of the wire encoding}", without a comment.
  std::string openssh_line() const;
  // "SHA256:" and the unpadded base64 of the SHA-256 of the wire encoding.
  std::string fingerprint() const;

  friend bool operator==(const HostPublicKey& a, const HostPublicKey& b) noexcept {
    return a.blob == b.blob && a.certificate == b.certificate;
  }
};

// The host key that libssh reports for a session (ssh_get_server_publickey),
// a plain key or a host certificate.
HostPublicKey host_public_key_from_ssh_key(ssh_key key);

// The host key of a connected libssh session: call after ssh_connect and
// before any authentication request, then judge it with
// check_server_host_key. Fails with "the server presented no host key".
HostPublicKey server_host_key(ssh_session session);

// Decodes the key part of an OpenSSH line: its type field and base64 data.
// The data must be base64 of a key of that type; types that libssh knows are
// parsed fully. Fails with "invalid {type} key data: ..." style messages.
HostPublicKey decode_public_key(std::string_view type, std::string_view base64);

// Parses an OpenSSH public-key line "{type} {base64} [comment]" (leading and
// trailing blanks allowed). Failures say "invalid OpenSSH public key: ...".
HostPublicKey parse_openssh_public_key(std::string_view line);

}  // namespace fernquill::ssh
