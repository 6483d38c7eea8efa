#include "mcp/http_admission.h"

#include <openssl/sha.h>

#include <utility>

#include "base/log.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

TokenDigest token_digest(std::string_view token) {
  TokenDigest digest{};
  ::SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  return digest;
}

bool token_digest_equal(const TokenDigest& a, const TokenDigest& b) noexcept {
  unsigned difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned>(a[i] ^ b[i]);
  return difference == 0;
}

bool visible_ascii(std::string_view text, bool tabs_allowed) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' && tabs_allowed) continue;
    if (byte < 32 || byte > 126) return false;
  }
  return true;
}

std::optional<std::string_view> bearer_token(const HttpRequest& request) {
  const auto it = request.find(http::field::authorization);
  if (it == request.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  if (value.empty() || !visible_ascii(value, true)) return std::nullopt;
  if (value.size() < texts::bearer_prefix.size() || value.substr(0, texts::bearer_prefix.size()) != texts::bearer_prefix) {
    return std::nullopt;
  }
  return value.substr(texts::bearer_prefix.size());
}

HttpAnswer bearer_refusal() {
  HttpAnswer answer = plain_answer(http::status::unauthorized, texts::bearer_refused);
  answer.response.set(http::field::www_authenticate, texts::bearer_challenge);
  return answer;
}

namespace {

struct BearerGate {
  TokenDigest digest;
  HttpHandler next;
};

// The gate's state travels by value into the coroutine frame, so the answer
// never depends on the lifetime of the function object that started it.
boost::asio::awaitable<HttpAnswer> bearer_gate(std::shared_ptr<const BearerGate> gate, HttpExchange& exchange) {
  const auto token = bearer_token(exchange.request);
  if (!token || !token_digest_equal(token_digest(*token), gate->digest)) co_return bearer_refusal();
  co_return co_await gate->next(exchange);
}

}  // namespace

HttpHandler bearer_admission(TokenDigest digest, HttpHandler next) {
  auto gate = std::make_shared<const BearerGate>(BearerGate{digest, std::move(next)});
  return [gate](HttpExchange& exchange) { return bearer_gate(gate, exchange); };
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::uint16_t> port_parse(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool reg_name(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  }
  return true;
}

bool ipv6_literal(std::string_view host) {
  if (host.empty()) return false;
  bool colon = false;
  for (const char c : host) {
    if (c == ':') colon = true;
    if (!(is_hex(c) || c == ':' || c == '.')) return false;
  }
  return colon;
}

// The same normalisation for a list entry that does not parse: the whole
// text as a host, brackets removed, lower case.
Authority entry_authority(std::string_view entry) {
  if (auto parsed = authority_parse(entry)) return *parsed;
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
  return Authority{lowered(entry), std::nullopt};
}

bool authority_admits(const Authority& entry, const Authority& request) {
  return entry.host == request.host && (!entry.port || entry.port == request.port);
}

}  // namespace

std::optional<Authority> authority_parse(std::string_view text) {
  std::string_view host;
  std::string_view port;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    if (!ipv6_literal(host)) return std::nullopt;
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      has_port = true;
    }
    if (!reg_name(host)) return std::nullopt;
  }
  Authority authority{lowered(host), std::nullopt};
  if (has_port) {
    authority.port = port_parse(port);
    if (!authority.port) return std::nullopt;
  }
  return authority;
}

std::optional<Origin> origin_parse(std::string_view text) {
  if (text == "null") return Origin{true, {}, {}};
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const auto scheme = text.substr(0, separator);
  if (!is_alpha(scheme.front())) return std::nullopt;
  for (const char c : scheme) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  auto authority = authority_parse(text.substr(separator + 3));
  if (!authority) return std::nullopt;
  return Origin{false, lowered(scheme), std::move(*authority)};
}

namespace {

// The host a request names: its Host header, else the authority of an
// absolute request target.
std::optional<std::string_view> request_host(const HttpRequest& request) {
  if (const auto it = request.find(http::field::host); it != request.end()) {
    return std::string_view(it->value().data(), it->value().size());
  }
  std::string_view target(request.target().data(), request.target().size());
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.substr(0, scheme.size()) == scheme) {
      target.remove_prefix(scheme.size());
      return target.substr(0, target.find('/'));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<HttpAnswer> host_check(const HttpRequest& request, const std::vector<std::string>& allowed_hosts) {
  const auto host = request_host(request);
  if (!host) return plain_answer(http::status::bad_request, texts::http_missing_host);
  if (!visible_ascii(*host, false)) return plain_answer(http::status::bad_request, texts::http_host_encoding);
  const auto authority = authority_parse(*host);
  if (!authority) return plain_answer(http::status::bad_request, texts::http_host_invalid);
  for (const auto& entry : allowed_hosts) {
    if (authority_admits(entry_authority(entry), *authority)) return std::nullopt;
  }
  log::warn(texts::log_target, texts::log_host_refused, {{"host", *host}});
  return plain_answer(http::status::forbidden, texts::http_host_refused);
}

std::optional<HttpAnswer> origin_check(const HttpRequest& request, const std::vector<std::string>& allowed_origins) {
  const auto it = request.find(http::field::origin);
  if (it == request.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  if (!visible_ascii(value, false)) return plain_answer(http::status::bad_request, texts::http_origin_encoding);
  const auto origin = origin_parse(value);
  if (!origin) return plain_answer(http::status::bad_request, texts::http_origin_invalid);
  for (const auto& entry_text : allowed_origins) {
    const auto entry = origin_parse(entry_text);
    if (!entry) continue;
    if (origin->opaque || entry->opaque) {
      if (origin->opaque && entry->opaque) return std::nullopt;
      continue;
    }
    if (entry->scheme == origin->scheme && authority_admits(entry->authority, origin->authority)) return std::nullopt;
  }
  log::warn(texts::log_target, texts::log_origin_refused, {{"origin", value}});
  return plain_answer(http::status::forbidden, texts::http_origin_refused);
}

}  // namespace fernquill::mcp
