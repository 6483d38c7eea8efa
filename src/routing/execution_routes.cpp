#include "routing/execution_routes.h"

#include <optional>

#include <toml++/toml.h>

#include "base/error.h"
#include "routing/unicode_text.h"

namespace fernquill::routing {
namespace {

constexpr std::string_view kVariable = "FERNQUILL_EXECUTION_ROUTES";

// Reading faults name our own member names and positions only, never the
// keys or values of the text.
[[noreturn]] void reading_fault(std::string cause) {
  throw base::Error::wrap("invalid host-local execution routes",
                          base::Error(std::move(cause), base::ErrorKind::invalid_input));
}

ExecutionRoute read_route(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) reading_fault("invalid type: an execution route must be a table");
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  for (const auto& [key, value] : *table) {
    if (key.str() == "host") {
      const auto* text = value.as_string();
      if (text == nullptr) reading_fault("invalid type for `host`: expected a string");
      host = text->get();
    } else if (key.str() == "port") {
      const auto* number = value.as_integer();
      if (number == nullptr) reading_fault("invalid type for `port`: expected an integer");
      if (number->get() < 0 || number->get() > 65535) {
        reading_fault("invalid value for `port`: expected an integer from 0 to 65535");
      }
      port = static_cast<std::uint16_t>(number->get());
    } else {
      reading_fault("unknown field in an execution route, expected `host` or `port`");
    }
  }
  if (!host) reading_fault("missing field `host`");
  if (!port) reading_fault("missing field `port`");
  return ExecutionRoute{std::move(*host), *port};
}

ExecutionRoutes read_routes(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    reading_fault("TOML syntax error at line " + std::to_string(begin.line) + ", column " +
                  std::to_string(begin.column));
  }
  const toml::table* servers = nullptr;
  for (const auto& [key, value] : document) {
    if (key.str() != "servers") reading_fault("unknown top-level key, expected `servers`");
    servers = value.as_table();
    if (servers == nullptr) reading_fault("invalid type for `servers`: expected a table");
  }
  if (servers == nullptr) reading_fault("missing field `servers`");
  ExecutionRoutes out;
  for (const auto& [name, route] : *servers) out.insert_or_assign(std::string(name.str()), read_route(route));
  return out;
}

}  // namespace

ExecutionRoutes parse_execution_routes(const base::Environment& env) {
  const auto value = env.get(kVariable);
  if (!value) return {};
  if (!utf8_code_points(*value)) {
    throw base::Error("environment variable `FERNQUILL_EXECUTION_ROUTES` is not valid unicode",
                      base::ErrorKind::invalid_input);
  }
  ExecutionRoutes routes = read_routes(*value);
  for (const auto& [name, route] : routes) {
    if (route.host.empty() || contains_unicode_white_space(route.host) || route.port == 0) {
      throw base::Error("execution route has an invalid host or port", base::ErrorKind::invalid_input);
    }
  }
  return routes;
}

}  // namespace fernquill::routing
