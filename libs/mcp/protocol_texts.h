#pragma once

// Every text and number that the MCP protocol layer puts on the wire or shows
// a client, in one place: method names, _meta keys, JSON-RPC codes and
// messages, HTTP answers and header names.

#include <array>
#include <cstddef>
#include <string_view>

namespace fernquill::mcp::texts {

// Protocol versions this library speaks, newest first.
inline constexpr std::string_view version_2026_07_28 = "2026-07-28";
inline constexpr std::string_view version_2025_11_25 = "2025-11-25";
inline constexpr std::string_view version_2025_06_18 = "2025-06-18";
inline constexpr std::string_view version_2025_03_26 = "2025-03-26";
inline constexpr std::array<std::string_view, 4> supported_versions = {version_2026_07_28, version_2025_11_25,
                                                                       version_2025_06_18, version_2025_03_26};
// What a server offers when the client asks for a version it does not know.
inline constexpr std::string_view default_version = version_2025_11_25;
// The first version with per-request _meta, server discovery and
// input-required results.
inline constexpr std::string_view input_required_version = version_2026_07_28;

inline constexpr std::string_view jsonrpc_version = "2.0";

// Methods.
inline constexpr std::string_view method_initialize = "initialize";
inline constexpr std::string_view method_initialized = "notifications/initialized";
inline constexpr std::string_view method_ping = "ping";
inline constexpr std::string_view method_discover = "server/discover";
inline constexpr std::string_view method_tools_list = "tools/list";
inline constexpr std::string_view method_tools_call = "tools/call";
inline constexpr std::string_view method_cancelled = "notifications/cancelled";
inline constexpr std::string_view method_progress = "notifications/progress";
inline constexpr std::string_view method_elicitation_create = "elicitation/create";

// Per-request _meta members.
inline constexpr std::string_view meta_protocol_version = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view meta_client_capabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view meta_client_info = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view meta_progress_token = "progressToken";

// Result types.
inline constexpr std::string_view result_type_complete = "complete";
inline constexpr std::string_view result_type_input_required = "input_required";

// JSON-RPC error codes.
inline constexpr int code_parse_error = -32700;
inline constexpr int code_invalid_request = -32600;
inline constexpr int code_method_not_found = -32601;
inline constexpr int code_invalid_params = -32602;
inline constexpr int code_internal_error = -32603;

// JSON-RPC error messages.
inline constexpr std::string_view parse_error = "Parse error";
inline constexpr std::string_view invalid_request = "Invalid Request";
inline constexpr std::string_view invalid_params = "Invalid params";
inline constexpr std::string_view unsupported_protocol_version = "Unsupported protocol version";
inline constexpr std::string_view meta_fields_missing = "request _meta is missing or has malformed required fields: ";
inline constexpr std::string_view input_required_needs_version =
    "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer";
inline constexpr std::string_view tool_not_found = "tool not found";
// "{}" is the limit in bytes.
inline constexpr std::string_view message_too_long = "the message is longer than {} bytes";

// The initialization exchange of the line transport.
inline constexpr std::string_view closed_before_initialize = "the client closed the connection before initializing";
inline constexpr std::string_view not_initialized_first = "the client did not begin with an initialization";
inline constexpr std::string_view session_end_closed = "Closed";

// Failures of requests that the server sends to its client.
inline constexpr std::string_view connection_closed = "the client connection closed";
// The default reason of the cancellation notice for an abandoned request.
inline constexpr std::string_view outgoing_cancelled = "request cancelled";

// Log events (standard error only).
inline constexpr std::string_view log_target = "fernquill::mcp";
inline constexpr std::string_view log_transport_failed = "MCP transport failed";
inline constexpr std::string_view log_message_refused = "MCP message refused";
inline constexpr std::string_view log_host_refused = "rejected request with disallowed Host header (possible DNS rebinding attempt)";
inline constexpr std::string_view log_origin_refused =
    "rejected request with disallowed Origin header (possible cross-origin attack)";

// Streamable HTTP.
inline constexpr std::size_t default_body_limit = 4 * 1024 * 1024;
inline constexpr std::string_view header_session_id = "Mcp-Session-Id";
inline constexpr std::string_view header_protocol_version = "MCP-Protocol-Version";
inline constexpr std::string_view content_type_json = "application/json";
inline constexpr std::string_view content_type_event_stream = "text/event-stream";
inline constexpr std::string_view content_type_text = "text/plain; charset=utf-8";
inline constexpr std::array<std::string_view, 3> default_allowed_hosts = {"localhost", "127.0.0.1", "::1"};

inline constexpr std::string_view http_missing_host = "Bad Request: missing Host header";
inline constexpr std::string_view http_host_encoding = "Bad Request: Invalid Host header encoding";
inline constexpr std::string_view http_host_invalid = "Bad Request: Invalid Host header";
inline constexpr std::string_view http_host_refused = "Forbidden: Host header is not allowed";
inline constexpr std::string_view http_origin_encoding = "Bad Request: Invalid Origin header encoding";
inline constexpr std::string_view http_origin_invalid = "Bad Request: Invalid Origin header";
inline constexpr std::string_view http_origin_refused = "Forbidden: Origin header is not allowed";
inline constexpr std::string_view http_post_accept =
    "Not Acceptable: Client must accept both application/json and text/event-stream";
inline constexpr std::string_view http_content_type = "Unsupported Media Type: Content-Type must be application/json";
inline constexpr std::string_view http_get_accept = "Not Acceptable: Client must accept text/event-stream";
inline constexpr std::string_view http_session_required = "Bad Request: Session ID is required";
inline constexpr std::string_view http_session_not_found = "Not Found: Session not found";
// "{}" is the limit in bytes.
inline constexpr std::string_view http_body_too_large = "Payload Too Large: request body exceeds {} bytes";
inline constexpr std::string_view http_method_not_allowed = "Method Not Allowed";
inline constexpr std::string_view http_allow = "GET, POST, DELETE";
inline constexpr std::string_view http_version_encoding = "Bad Request: Invalid MCP-Protocol-Version header encoding";
// "{}" is the header's value.
inline constexpr std::string_view http_version_unsupported = "Bad Request: Unsupported MCP-Protocol-Version: {}";
inline constexpr std::string_view http_stream_conflict = "Conflict: Only one SSE stream is allowed per session";

// Bearer admission.
inline constexpr std::string_view bearer_prefix = "Bearer ";
inline constexpr std::string_view bearer_challenge = "Bearer";
inline constexpr std::string_view bearer_refused = "missing or invalid bearer token";

// Event streams: one message event ("{}" is the message), the reconnection
// hint ("{}" is milliseconds) and the keep-alive comment.
inline constexpr std::string_view sse_message = "event: message\ndata: {}\n\n";
inline constexpr std::string_view sse_retry = "retry: {}\n\n";
inline constexpr std::string_view sse_keep_alive = ": keep-alive\n\n";

// Answers of the HTTP server itself.
inline constexpr std::string_view http_malformed = "Bad Request";
inline constexpr std::string_view http_internal_error = "Internal Server Error";
inline constexpr std::string_view log_http_handler_failed = "HTTP handler failed";
inline constexpr std::string_view log_request_failed = "MCP request failed";

}  // namespace fernquill::mcp::texts
