#pragma once

// The gates in front of an MCP endpoint: the bearer token, the Host list
// (against DNS rebinding) and the Origin list (against pages of other
// origins).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http_exchange.h"

namespace fernquill::mcp {

using TokenDigest = std::array<std::uint8_t, 32>;

// SHA-256 of a token text.
TokenDigest token_digest(std::string_view token);
// Compares all 32 byte pairs and folds them into one verdict, without an
// early exit.
bool token_digest_equal(const TokenDigest& a, const TokenDigest& b) noexcept;

// The token of the request's first Authorization header: present, non-empty,
// visible ASCII and tabs only, beginning with exactly "Bearer "; the rest,
// untrimmed. Nothing when any rule fails.
std::optional<std::string_view> bearer_token(const HttpRequest& request);

// 401 with www-authenticate "Bearer" and "missing or invalid bearer token".
HttpAnswer bearer_refusal();

// The bearer middleware: refuses a request whose token does not digest to
// `digest`, otherwise passes it to `next` unchanged.
HttpHandler bearer_admission(TokenDigest digest, HttpHandler next);

// A host or origin authority: host (brackets removed, lower case) and an
// optional port.
struct Authority {
  std::string host;
  std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when it does not parse.
std::optional<Authority> authority_parse(std::string_view text);

struct Origin {
  bool opaque = false;  // "null"
  std::string scheme;   // lower case
  Authority authority;
};

// "scheme://host[:port]" or "null"; nothing when it does not parse.
std::optional<Origin> origin_parse(std::string_view text);

// The Host check: nothing when the request passes, otherwise the 400 or 403
// answer. A refusal of a well-formed host is logged.
std::optional<HttpAnswer> host_check(const HttpRequest& request, const std::vector<std::string>& allowed_hosts);

// The Origin check: a request without Origin passes.
std::optional<HttpAnswer> origin_check(const HttpRequest& request, const std::vector<std::string>& allowed_origins);

// Whether every byte is visible ASCII (32 to 126) or, when allowed, a tab.
bool visible_ascii(std::string_view text, bool tabs_allowed) noexcept;

}  // namespace fernquill::mcp
