#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/host_key/host_public_key.h"

namespace fernquill::ssh {

// One known_hosts line that names the target.
struct KnownHostsEntry {
  HostPublicKey key;
  std::size_t line = 0;  // numbered from 1
  bool revoked = false;  // the line carried "@revoked"
};

// The text a host field is matched against and a learned line is written
// with: the host for port 22, else "[host]:port". A bracketed IPv6 host is
// used without its brackets, as OpenSSH writes it.
std::string known_hosts_target(std::string_view host, std::uint16_t port);

// Whether a host field (a comma-separated list) names the target. Elements
// are OpenSSH patterns: '*' and '?' wildcards, compared without regard to
// ASCII case; an element starting with '!' negates, and a negated match
// excludes the target whatever else matches. A hashed element
// "|1|{salt}|{hash}" names the target when the hash is HMAC-SHA1 keyed with
// the salt over the target (or over its lower-cased form, as OpenSSH hashes).
bool known_hosts_host_matches(std::string_view host_field, std::string_view target);

// The entries of known_hosts contents for the target, in file order. Fields
// are separated by blanks: an optional "@revoked" marker, the host field, the
// key type and the base64 key; the rest is a comment. Comment lines, lines
// with too few fields, "@cert-authority" lines (certificate authorities, never
// a host key; host certificates are not accepted) and lines with another
// marker yield nothing. A matching line whose key cannot be decoded fails
// with "line {n}: ...".
std::vector<KnownHostsEntry> known_hosts_entries(std::string_view contents, std::string_view target);

// Reads a known_hosts file for host and port. A missing file has no entries;
// any other failure to open or read it is an error. The caller holds the
// host-key lock.
std::vector<KnownHostsEntry> known_hosts_read(const std::filesystem::path& path, std::string_view host,
                                              std::uint16_t port);

// Learns a host key: appends "{target} {key line}\n" to the file, first a line
// feed when the file is empty or does not end with one. A missing parent
// directory is created private (0700) with its ancestors and a missing file
// with mode 0600. The line is written whole and flushed to stable storage
// before this returns. A host that fails ssh_host_text_valid is refused.
// Failures: "recording the new SSH host key for {host}:{port}" over the cause.
// The caller holds the host-key lock.
void known_hosts_append(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                        const HostPublicKey& key);

}  // namespace fernquill::ssh
