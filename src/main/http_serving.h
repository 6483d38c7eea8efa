#pragma once

// The local Streamable HTTP endpoint: the MCP service at the configured path
// and below it, behind the bearer admission; GET /healthz answering "ok"
// without any check; 404 elsewhere. Serves until the shutdown signal, drains
// open requests for at most 15 seconds, then shuts the SSH layer down.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "ssh/runtime/runtime.h"
#include "main/server_options.h"
#include "mcp/http_exchange.h"
#include "mcp/streamable_http.h"

namespace fernquill::main {

inline constexpr auto kHttpShutdownGrace = std::chrono::seconds(15);

// "127.0.0.1:8000" or "[::1]:8000".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// "localhost", "127.0.0.1", "::1", then the configured entries.
std::vector<std::string> http_allowed_hosts(const ServerOptions& options);
// "http://localhost:P", "http://127.0.0.1:P", "http://[::1]:P" with the
// bound port P, then the configured entries.
std::vector<std::string> http_allowed_origins(const ServerOptions& options, std::uint16_t port);

// Throws when the MCP path would take the health route.
void http_path_check(const std::string& path);

// The routes of the endpoint around the MCP service.
mcp::HttpHandler http_router(const std::string& path, const mcp::TokenDigest& digest, mcp::HttpHandler service);

// Binds, serves until the shutdown signal and drains; the SSH runtime's
// orderly shutdown runs on every road out once serving was set up, errors
// included.
boost::asio::awaitable<void> streamable_http_serve(mcp::ServerHandlerFactory factory, ssh::SshRuntime runtime,
                                                   ServerOptions options);

}  // namespace fernquill::main
