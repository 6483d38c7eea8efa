#include "config/catalog_file.h"

#include <optional>

#include <toml++/toml.h>

#include "base/error.h"
#include "base/secret.h"

namespace fernquill::config {
namespace {

using base::Error;
using base::ErrorKind;

struct ByteRange {
  std::size_t start;
  std::size_t end;
};

// Converts a 1-based line and column (counted in characters) into a byte
// offset of `text`.
std::size_t byte_offset(std::string_view text, const toml::source_position& position) {
  std::size_t offset = 0;
  for (toml::source_index line = 1; line < position.line && offset < text.size(); ++line) {
    const auto newline = text.find('\n', offset);
    if (newline == std::string_view::npos) return text.size();
    offset = newline + 1;
  }
  for (toml::source_index column = 1; column < position.column && offset < text.size(); ++column) {
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

std::optional<ByteRange> range_of(std::string_view text, const toml::source_region& region) {
  if (!region.begin) return std::nullopt;
  const std::size_t start = byte_offset(text, region.begin);
  const std::size_t end = region.end ? std::max(start, byte_offset(text, region.end)) : start;
  return ByteRange{start, end};
}

[[noreturn]] void refuse(const std::optional<ByteRange>& range) {
  const std::string where =
      range ? "Some(" + std::to_string(range->start) + ".." + std::to_string(range->end) + ")" : "None";
  throw Error("invalid SSH TOML at " + where + "; configuration text withheld", ErrorKind::invalid_data);
}

class ServerTableReader {
 public:
  ServerTableReader(std::string_view text, toml::table& table) : text_(text), table_(table) {}

  RawServerConfig read() {
    RawServerConfig raw;
    raw.host = text("host");
    raw.user = text("user");
    raw.username = text("username");
    raw.password = secret("password");
    raw.key_path = text("key_path");
    raw.keypath = text("keypath");
    raw.ssh_key = text("ssh_key");
    raw.passphrase = secret("passphrase");
    raw.port = port("port");
    raw.default_dir = text("default_dir");
    raw.default_directory = text("default_directory");
    raw.cwd = text("cwd");
    raw.sudo_password = secret("sudo_password");
    raw.description = text("description");
    raw.platform = text("platform");
    raw.proxy_jump = text("proxy_jump");
    raw.proxy_command = text("proxy_command");
    raw.proxycommand = text("proxycommand");
    raw.mode = text("mode");
    raw.allow_patterns = patterns("allow_patterns");
    raw.deny_patterns = patterns("deny_patterns");
    raw.audit_log = text("audit_log");
    if (auto v = text("guard")) raw.policy.guard = std::move(*v);
    if (auto v = text("guard_lifecycle")) raw.policy.guard_lifecycle = std::move(*v);
    if (auto v = text("sandbox")) raw.policy.sandbox = std::move(*v);
    if (const auto* node = table_.get("sandbox_writable_roots")) raw.policy.sandbox_writable_roots = strings(*node);
    return raw;
  }

 private:
  std::optional<std::string> text(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    const auto* value = node->as_string();
    if (value == nullptr) refuse(range_of(text_, node->source()));
    return value->get();
  }

  // Secrets are taken out of the document and its copy is wiped, so that
  // they do not linger in freed memory once the document is gone.
  std::optional<base::SecretString> secret(std::string_view key) {
    auto value = text(key);
    if (!value) return std::nullopt;
    std::string& stored = table_.get(key)->as_string()->get();
    base::wipe_memory(stored.data(), stored.capacity());
    return base::SecretString(std::move(*value));
  }

  std::optional<std::uint16_t> port(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::nullopt;
    const auto* value = node->as_integer();
    if (value == nullptr || value->get() < 0 || value->get() > 65535) refuse(range_of(text_, node->source()));
    return static_cast<std::uint16_t>(value->get());
  }

  std::vector<std::string> strings(const toml::node& node) {
    const auto* array = node.as_array();
    if (array == nullptr) refuse(range_of(text_, node.source()));
    std::vector<std::string> out;
    for (const auto& element : *array) {
      const auto* value = element.as_string();
      if (value == nullptr) refuse(range_of(text_, element.source()));
      out.push_back(value->get());
    }
    return out;
  }

  PatternValue patterns(std::string_view key) {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::vector<std::string>{};
    if (const auto* value = node->as_string()) return value->get();
    return strings(*node);
  }

  std::string_view text_;
  toml::table& table_;
};

}  // namespace

FileConfig parse_catalog_file(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    refuse(range_of(text, error.source()));
  }
  FileConfig servers;
  toml::node* section = document.get("ssh_servers");
  if (section == nullptr) return servers;
  auto* table = section->as_table();
  if (table == nullptr) refuse(range_of(text, section->source()));
  for (auto& [key, node] : *table) {
    auto* server = node.as_table();
    if (server == nullptr) refuse(range_of(text, node.source()));
    servers.emplace_back(std::string(key.str()), ServerTableReader(text, *server).read());
  }
  return servers;
}

}  // namespace fernquill::config
