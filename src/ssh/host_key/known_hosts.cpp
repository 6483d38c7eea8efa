#include "ssh/host_key/known_hosts.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "path/owned_file.h"
#include "path/private_dir.h"
#include "ssh/host_key/base64.h"
#include "ssh/host_key/host_text.h"

namespace fernquill::ssh {

using base::Error;

namespace {

// Large enough for any real known_hosts file; a bound all the same, since
// the whole file is read at every connection.
constexpr std::size_t known_hosts_read_limit = 64u * 1024u * 1024u;

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// OpenSSH glob: '*' any run of bytes, '?' one byte, ASCII case ignored.
bool glob_matches(std::string_view text, std::string_view pattern) noexcept {
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && lower(pattern[p]) == lower(text[t])))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool hashed_matches(std::string_view element, std::string_view target) {
  // "|1|" salt "|" hash
  const std::string_view body = element.substr(3);
  const auto bar = body.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = base64_decode(body.substr(0, bar));
  const auto hash = base64_decode(body.substr(bar + 1));
  if (!salt || !hash || salt->empty() || hash->empty()) return false;
  const auto check = [&](std::string_view name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length) == nullptr) {
      return false;
    }
    return length == hash->size() && CRYPTO_memcmp(digest, hash->data(), length) == 0;
  };
  if (check(target)) return true;
  const std::string lowered = base::ascii_lower(target);
  return lowered != target && check(lowered);
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

// Splits off the next blank-separated field.
std::string_view next_field(std::string_view& rest) noexcept {
  std::size_t start = 0;
  while (start < rest.size() && is_blank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

}  // namespace

std::string known_hosts_target(std::string_view host, std::uint16_t port) {
  std::string_view bare = host;
  if (host.starts_with('[')) {
    if (const auto valid = ssh_host_text_valid(host)) bare = *valid;
  }
  if (port == 22) return std::string(bare);
  return fmt::format("[{}]:{}", bare, port);
}

bool known_hosts_host_matches(std::string_view host_field, std::string_view target) {
  bool matched = false;
  std::string_view rest = host_field;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view element = rest.substr(0, comma);
    if (element.starts_with("|1|")) {
      if (hashed_matches(element, target)) matched = true;
    } else if (element.starts_with('!')) {
      if (glob_matches(target, element.substr(1))) return false;
    } else if (!element.empty() && glob_matches(target, element)) {
      matched = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return matched;
}

std::vector<KnownHostsEntry> known_hosts_entries(std::string_view contents, std::string_view target) {
  std::vector<KnownHostsEntry> entries;
  std::size_t number = 0;
  while (!contents.empty()) {
    const auto newline = contents.find('\n');
    std::string_view rest = contents.substr(0, newline);
    contents.remove_prefix(newline == std::string_view::npos ? contents.size() : newline + 1);
    ++number;

    std::string_view host_field = next_field(rest);
    bool revoked = false;
    if (host_field.starts_with('@')) {
      if (host_field != "@revoked") continue;  // "@cert-authority" and unknown markers
      revoked = true;
      host_field = next_field(rest);
    }
    if (host_field.empty() || host_field.starts_with('#')) continue;
    const std::string_view type = next_field(rest);
    const std::string_view data = next_field(rest);
    if (data.empty()) continue;
    if (!known_hosts_host_matches(host_field, target)) continue;
    try {
      entries.push_back({decode_public_key(type, data), number, revoked});
    } catch (const Error& error) {
      throw Error(fmt::format("line {}: {}", number, error.message()), base::ErrorKind::invalid_data);
    }
  }
  return entries;
}

std::vector<KnownHostsEntry> known_hosts_read(const std::filesystem::path& path, std::string_view host,
                                              std::uint16_t port) {
  path::check_no_nul(path);
  base::UniqueFd fd;
  while (true) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) break;
    if (errno == EINTR) continue;
    if (errno == ENOENT) return {};
    throw Error::wrap(fmt::format("opening {}", path.string()), Error::from_errno(errno));
  }
  const std::string contents = path::read_fd_bounded(fd, path, known_hosts_read_limit);
  return known_hosts_entries(contents, known_hosts_target(host, port));
}

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (written == 0) throw Error::from_errno(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void append_line(const std::filesystem::path& path, std::string_view line) {
  path::check_no_nul(path);
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    const bool present = std::filesystem::exists(parent, ec);
    if (ec) throw Error::wrap(fmt::format("inspecting {}", parent.string()), Error::from_error_code(ec));
    if (!present) path::create_private_dir(parent);
  }
  base::UniqueFd fd;
  while (!fd) {
    fd.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd && errno != EINTR) throw Error::wrap(fmt::format("opening {}", path.string()), Error::from_errno(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw Error::from_errno(errno);
  bool needs_newline = true;
  if (status.st_size > 0) {
    char last = 0;
    ssize_t got = -1;
    do {
      got = ::pread(fd.get(), &last, 1, status.st_size - 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw Error::wrap(fmt::format("reading {}", path.string()), Error::from_errno(errno));
    needs_newline = got != 1 || last != '\n';
  }
  std::string text;
  if (needs_newline) text += '\n';
  text += line;
  text += '\n';
  base::with_context(fmt::format("writing {}", path.string()), [&] {
    write_all(fd.get(), text);
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) throw Error::from_errno(errno);
    }
    if (::close(fd.release()) != 0 && errno != EINTR) throw Error::from_errno(errno);
  });
}

}  // namespace

void known_hosts_append(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                        const HostPublicKey& key) {
  base::with_context(fmt::format("recording the new SSH host key for {}:{}", host, port), [&] {
    if (!ssh_host_text_valid(host)) {
      throw Error("the host text cannot be written to a known_hosts file", base::ErrorKind::invalid_input);
    }
    append_line(path, known_hosts_target(host, port) + " " + key.openssh_line());
  });
}

}  // namespace fernquill::ssh
