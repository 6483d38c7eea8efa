#pragma once

// A blocking HTTP client on Boost.Beast for the transport tests: one
// connection per request, headers given as overrides of sensible defaults.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mcp/json_rpc.h"

namespace fernquill::mcp::test {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Header name to value; a value of std::nullopt removes a default header.
using Headers = std::map<std::string, std::optional<std::string>>;

inline std::string bearer_header(std::string_view token) { return "Bearer " + std::string(token); }

// The JSON messages of an event-stream body, in order.
inline std::vector<Json> stream_messages(const std::string& body) {
  std::vector<Json> messages;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    if (line.rfind("data: ", 0) == 0) messages.push_back(Json::parse(line.substr(6)));
    start = end + 1;
  }
  return messages;
}

class HttpClient {
 public:
  HttpClient(unsigned short port, std::string token) : port_(port), token_(std::move(token)) {}

  http::request<http::string_body> build(http::verb verb, const std::string& target, const Headers& overrides,
                                         std::string body) const {
    http::request<http::string_body> request{verb, target, 11};
    Headers headers{{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Authorization", bearer_header(token_)}};
    if (verb == http::verb::post) {
      headers["Accept"] = "application/json, text/event-stream";
      headers["Content-Type"] = "application/json";
    } else if (verb == http::verb::get) {
      headers["Accept"] = "text/event-stream";
    }
    if (session_) headers["Mcp-Session-Id"] = *session_;
    for (const auto& [name, value] : overrides) headers[name] = value;
    for (const auto& [name, value] : headers) {
      if (value) request.set(name, *value);
    }
    request.body() = std::move(body);
    request.prepare_payload();
    return request;
  }

  http::response<http::string_body> send(http::verb verb, const std::string& target, const Headers& overrides = {},
                                         std::string body = "") {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    auto request = build(verb, target, overrides, std::move(body));
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
  }

  http::response<http::string_body> post(const Json& message, const Headers& overrides = {}) {
    return send(http::verb::post, "/mcp", overrides, message.dump());
  }

  // initialize; keeps the session identifier for later requests.
  Json initialize(std::string version = "2025-11-25", Json capabilities = Json::object()) {
    Json message{{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "initialize"},
                 {"params",
                  {{"protocolVersion", version},
                   {"capabilities", capabilities},
                   {"clientInfo", {{"name", "http-probe"}, {"version", "1"}}}}}};
    auto response = post(message);
    if (response.result() != http::status::ok) throw std::runtime_error("initialize: " + response.body());
    session_ = std::string(response["Mcp-Session-Id"]);
    auto messages = stream_messages(response.body());
    if (messages.empty()) throw std::runtime_error("initialize answered nothing");
    return messages.back();
  }

  void set_session(std::optional<std::string> session) { session_ = std::move(session); }
  const std::optional<std::string>& session() const { return session_; }
  unsigned short port() const { return port_; }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  unsigned short port_;
  std::string token_;
  std::optional<std::string> session_;
};

// A streamed answer read piece by piece.
class StreamReader {
 public:
  StreamReader(HttpClient& client, const http::request<http::string_body>& request) : socket_(client.io()) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), client.port()));
    http::write(socket_, request);
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket_, buffer_, parser_);
  }

  const http::response_parser<http::string_body>::value_type& head() { return parser_.get(); }

  // Reads until the body holds `fragment` (true) or the answer ends (false).
  bool read_until(std::string_view fragment) {
    while (parser_.get().body().find(fragment) == std::string::npos) {
      if (parser_.is_done()) return false;
      boost::system::error_code ec;
      http::read_some(socket_, buffer_, parser_, ec);
      if (ec) return false;
    }
    return true;
  }

  // Reads to the end of the answer; true when it ended properly.
  bool read_to_end() {
    boost::system::error_code ec;
    while (!parser_.is_done()) {
      http::read_some(socket_, buffer_, parser_, ec);
      if (ec) return false;
    }
    return true;
  }

  const std::string& body() { return parser_.get().body(); }
  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
};

}  // namespace fernquill::mcp::test
