#pragma once

// The MCP server's command line and FERNQUILL_ environment variables, read
// into one decision: print the usage text, print the version, serve over
// standard input and output (always through a companion daemon), or serve
// over Streamable HTTP with validated settings.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/environment.h"
#include "mcp/http_admission.h"

namespace fernquill::main {

// The validated settings of a Streamable HTTP launch.
struct ServerOptions {
  boost::asio::ip::tcp::endpoint bind;
  std::string path;                          // always begins with "/"
  std::vector<std::string> allowed_hosts;    // extra Host values, as given
  std::vector<std::string> allowed_origins;  // extra Origin values, as given
  mcp::TokenDigest token_digest{};           // SHA-256 of the bearer token; the token is not kept
  bool catalog_export = false;               // run the center instead of the local server
};

struct HelpLaunch {};
struct VersionLaunch {};
struct StdioLaunch {
  std::optional<std::string> client_config;  // a private profile path
};
struct HttpLaunch {
  ServerOptions options;
};

using ServerLaunch = std::variant<HelpLaunch, VersionLaunch, StdioLaunch, HttpLaunch>;

// Reads `args` (the command line without the program name) and the
// variables of `env`. Pure: no socket, no file, no output. Throws
// base::Error with the option's message on the first problem.
ServerLaunch parse_server_options(const std::vector<std::string>& args, const base::Environment& env);

// The example origin named by the allowed-origins refusal.
inline constexpr std::string_view kExampleOrigin = "https://app.example.com";

// Splits at every ",", trims white space from each piece and drops the
// empty ones; an absent value gives an empty list.
std::vector<std::string> split_comma_list(const std::optional<std::string>& value);

// Whether `entry` is a URI authority: a host, host:port, an IP literal in
// brackets with an optional port, optionally with user information.
bool uri_authority_valid(std::string_view entry) noexcept;

// Whether `entry` is an acceptable allowed origin: "null" in any letter
// case, or a URI with a scheme and a non-empty host.
bool origin_entry_valid(std::string_view entry);

// "a.b.c.d:port" or "[v6]:port"; host names are not resolved. Throws
// base::Error "invalid socket address syntax".
boost::asio::ip::tcp::endpoint parse_socket_address(std::string_view text);

}  // namespace fernquill::main
