#include "main/server_options.h"

#include <charconv>
#include <cstdint>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"

namespace fernquill::main {
namespace {

namespace ip = boost::asio::ip;

// A variable whose value is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const base::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (value && !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

base::Error invalid_input(std::string message) { return base::Error(std::move(message), base::ErrorKind::invalid_input); }

bool unreserved_or_sub_delim(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

bool scheme_char(char c, bool first) noexcept {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The host of a valid authority: after the user information, without the
// port.
std::string_view authority_host(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) return authority.substr(0, colon);
  return authority;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::vector<std::string> split_comma_list(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::string_view rest = *value;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = base::trim_whitespace(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool uri_authority_valid(std::string_view entry) noexcept {
  if (entry.empty()) return false;
  int colons = 0;
  bool open_bracket = false;
  bool close_bracket = false;
  bool percent = false;
  for (const char c : entry) {
    if (unreserved_or_sub_delim(c)) continue;
    switch (c) {
      case ':':
        if (colons >= 8) return false;
        ++colons;
        break;
      case '[':
        if (percent || open_bracket) return false;
        open_bracket = true;
        break;
      case ']':
        if (!open_bracket || close_bracket) return false;
        close_bracket = true;
        percent = false;
        colons = 0;
        break;
      case '@':
        percent = false;
        colons = 0;
        break;
      case '%':
        percent = true;
        break;
      default:
        return false;
    }
  }
  if (open_bracket != close_bracket) return false;
  if (colons > 1) return false;
  if (entry.back() == '@') return false;
  return !percent;
}

bool origin_entry_valid(std::string_view entry) {
  if (base::ascii_iequals(entry, "null")) return true;
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(entry[i], i == 0)) return false;
  }
  std::string_view rest = entry.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (!uri_authority_valid(authority) || authority_host(authority).empty()) return false;
  for (const char c : rest.substr(authority.size())) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      return false;
    }
  }
  return true;
}

ip::tcp::endpoint parse_socket_address(std::string_view text) {
  const base::Error syntax("invalid socket address syntax", base::ErrorKind::invalid_input);
  boost::system::error_code ec;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') throw syntax;
    const auto port = parse_port(text.substr(close + 2));
    const std::string host(text.substr(1, close - 1));
    const auto address = ip::make_address_v6(host, ec);
    if (ec || !port) throw syntax;
    return ip::tcp::endpoint(address, *port);
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) throw syntax;
  const auto port = parse_port(text.substr(colon + 1));
  const std::string host(text.substr(0, colon));
  const auto address = ip::make_address_v4(host, ec);
  if (ec || !port) throw syntax;
  return ip::tcp::endpoint(address, *port);
}

ServerLaunch parse_server_options(const std::vector<std::string>& args, const base::Environment& env) {
  std::string transport = env_text(env, "FERNQUILL_TRANSPORT").value_or("stdio");
  std::string bind = env_text(env, "FERNQUILL_HTTP_BIND").value_or("127.0.0.1:8000");
  std::string path = env_text(env, "FERNQUILL_HTTP_PATH").value_or("/mcp");
  std::optional<std::string> token = env_text(env, "FERNQUILL_HTTP_BEARER_TOKEN");
  if (token && base::is_blank(*token)) token.reset();
  const auto export_value = env_text(env, "FERNQUILL_CATALOG_EXPORT");
  const bool catalog_export = export_value && (*export_value == "1" || *export_value == "true");
  std::optional<std::string> client_config;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string_view missing) -> const std::string& {
      if (i + 1 >= args.size()) throw invalid_input(std::string(missing));
      return args[++i];
    };
    if (arg == "--transport") {
      transport = value("--transport requires stdio or http");
    } else if (arg == "--stdio") {
      transport = "stdio";
    } else if (arg == "--http") {
      transport = "http";
    } else if (arg == "--bind" || arg == "--http-bind") {
      bind = value("--bind requires an address");
    } else if (arg == "--path" || arg == "--http-path") {
      path = value("--path requires an HTTP path");
    } else if (arg == "--client-config") {
      client_config = value("--client-config requires a private profile path");
    } else if (arg == "-h" || arg == "--help") {
      return HelpLaunch{};
    } else if (arg == "-V" || arg == "--version") {
      return VersionLaunch{};
    } else {
      throw invalid_input(fmt::format("unknown argument: {}", arg));
    }
  }

  const std::string lowered = base::ascii_lower(transport);
  bool http = false;
  if (lowered == "stdio") {
    http = false;
  } else if (lowered == "http" || lowered == "streamable-http" || lowered == "streamable_http") {
    http = true;
  } else {
    throw invalid_input(fmt::format("unsupported MCP transport: {}", lowered));
  }

  ip::tcp::endpoint endpoint;
  try {
    endpoint = parse_socket_address(bind);
  } catch (const base::Error& error) {
    throw base::Error::wrap(fmt::format("invalid HTTP bind address: {}", bind), error);
  }

  if (!http) {
    if (catalog_export) throw invalid_input("catalog export requires authenticated HTTP server mode");
    return StdioLaunch{std::move(client_config)};
  }

  if (!token) {
    throw invalid_input(
        "FERNQUILL_HTTP_BEARER_TOKEN is required for Streamable HTTP, loopback binds included: a loopback port is "
        "reachable by every local process and web page");
  }
  // An Authorization header carries visible ASCII and tabs only, so a token
  // with any other byte could never be presented: refuse it here instead of
  // serving an endpoint that nobody can use.
  if (!mcp::visible_ascii(*token, true)) {
    throw invalid_input(
        "FERNQUILL_HTTP_BEARER_TOKEN may hold only visible ASCII characters: a token with other characters can "
        "never be sent in an Authorization header");
  }
  if (client_config) throw invalid_input("the local companion must use stdio");
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  ServerOptions options;
  options.bind = endpoint;
  options.path = std::move(path);
  options.allowed_hosts = split_comma_list(env_text(env, "FERNQUILL_HTTP_ALLOWED_HOSTS"));
  for (const auto& entry : options.allowed_hosts) {
    if (!uri_authority_valid(entry)) {
      throw invalid_input(fmt::format("FERNQUILL_HTTP_ALLOWED_HOSTS entry is not a host or host:port: {}", entry));
    }
  }
  options.allowed_origins = split_comma_list(env_text(env, "FERNQUILL_HTTP_ALLOWED_ORIGINS"));
  for (const auto& entry : options.allowed_origins) {
    if (!origin_entry_valid(entry)) {
      throw invalid_input(fmt::format("FERNQUILL_HTTP_ALLOWED_ORIGINS entry needs a scheme and host, such as {}: {}",
                                      kExampleOrigin, entry));
    }
  }
  options.token_digest = mcp::token_digest(*token);
  options.catalog_export = catalog_export;
  return HttpLaunch{std::move(options)};
}

}  // namespace fernquill::main
