#include "mcp/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http_client.h"

namespace fernquill::mcp {
namespace {

using boost::asio::awaitable;

// Answers with what the server made of the request.
awaitable<HttpAnswer> describe(HttpExchange& exchange) {
  const std::string text = std::string(exchange.request.target()) + " " +
                           (exchange.body_too_large ? "too large" : std::to_string(exchange.request.body().size())) +
                           " " + exchange.peer.address().to_string();
  co_return plain_answer(http::status::ok, text);
}

TEST(HttpServerTest, BodyLimitsPerRequestAndThePeerAddress) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  async::CancellationSource stop;
  HttpServerOptions options;
  options.body_limit_for = [](const http::request_header<>& head) -> std::size_t {
    return head.target() == "/small" ? 16 : 1024;
  };
  std::promise<void> served;
  boost::asio::co_spawn(io, http_serve(acceptor, describe, stop.token(), options),
                        [&](std::exception_ptr) { served.set_value(); });
  std::thread runner([&] { io.run(); });

  test::HttpClient client(port, "unused");
  struct Case {
    std::string target;
    std::size_t size;
    bool chunked;
    std::string answer;
    bool expect_continue = false;
  };
  const std::vector<Case> cases = {
      {"/small", 16, false, "/small 16 127.0.0.1"},
      {"/small", 17, false, "/small too large 127.0.0.1"},
      {"/small", 40, true, "/small too large 127.0.0.1"},
      {"/large", 40, true, "/large 40 127.0.0.1"},
      {"/large", 1025, false, "/large too large 127.0.0.1"},
      {"/large", 100, false, "/large 100 127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.size));
    auto request = client.build(http::verb::post, c.target, {}, std::string(c.size, 'x'));
    if (c.chunked) request.chunked(true);
    boost::asio::ip::tcp::socket socket(client.io());
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::beast::flat_buffer buffer;
    if (c.expect_continue) {
      // The head alone; the body follows the server's interim answer.
      request.set(http::field::expect, "100-continue");
      http::request_serializer<http::string_body> serializer(request);
      http::write_header(socket, serializer);
      http::response<http::empty_body> interim;
      http::read(socket, buffer, interim);
      EXPECT_EQ(interim.result(), http::status::continue_);
      http::write(socket, serializer);
    } else {
      http::write(socket, request);
    }
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.body(), c.answer);
    // A body that was not read ends the connection.
    EXPECT_EQ(response.keep_alive(), c.answer.find("too large") == std::string::npos);
  }

  stop.cancel();
  EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  runner.join();
}

}  // namespace
}  // namespace fernquill::mcp
