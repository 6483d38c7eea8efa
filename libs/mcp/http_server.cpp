#include "mcp/http_server.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "async/errors.h"
#include "async/task_scope.h"
#include "base/log.h"

namespace fernquill::mcp {

namespace beast = boost::beast;
using boost::asio::awaitable;
using boost::asio::ip::tcp;
using boost::system::error_code;

HttpAnswer plain_answer(http::status status, std::string_view text) {
  HttpAnswer answer;
  answer.response.result(status);
  if (!text.empty()) {
    answer.response.set(http::field::content_type, texts::content_type_text);
    answer.response.body() = std::string(text);
  }
  return answer;
}

namespace {

constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

using Parser = http::request_parser<http::string_body>;

awaitable<error_code> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser) {
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple);
  (void)n;
  co_return ec;
}

// Sends a streamed answer; false when the client could not take it all.
awaitable<bool> write_stream(beast::tcp_stream& stream, HttpAnswer& answer, unsigned version, bool keep_alive) {
  http::response<http::empty_body> head;
  head.version(version);
  head.result(answer.response.result());
  for (const auto& field : answer.response) head.set(field.name_string(), field.value());
  head.keep_alive(keep_alive);
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer(head);
  {
    auto [ec, n] = co_await http::async_write_header(stream, serializer, tuple);
    (void)n;
    if (ec) {
      answer.stream->abandon();
      co_return false;
    }
  }
  for (;;) {
    std::optional<std::string> chunk = co_await answer.stream->next();
    if (!chunk) break;
    auto [ec, n] = co_await boost::asio::async_write(stream, http::make_chunk(boost::asio::buffer(*chunk)), tuple);
    (void)n;
    if (ec) {
      answer.stream->abandon();
      co_return false;
    }
  }
  auto [ec, n] = co_await boost::asio::async_write(stream, http::make_chunk_last(), tuple);
  (void)n;
  co_return !ec;
}

awaitable<void> serve_connection(tcp::socket socket, HttpHandler handler, async::CancellationToken stop,
                                 HttpServerOptions options) {
  // Events are small and must leave at once, not wait for the peer's ACK.
  error_code no_delay_ignored;
  socket.set_option(tcp::no_delay(true), no_delay_ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    if (stop.is_cancelled()) break;
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    // The limit is chosen once the head is known; the parser itself would
    // check a declared length against it while reading the head.
    parser.body_limit(boost::none);
    error_code ec;
    try {
      auto op = read_header(stream, buffer, parser);
      ec = co_await async::with_cancellation(std::move(op), stop);
    } catch (const std::exception&) {
      break;  // stopping: an idle connection closes
    }
    bool too_large = false;
    if (!ec) {
      const std::size_t limit = options.body_limit_for ? options.body_limit_for(parser.get()) : options.body_limit;
      const auto declared = parser.content_length();
      if (declared && *declared > limit) {
        too_large = true;
      } else {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          // The client waits for this before it sends the body.
          http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
          auto [continue_ec, written] = co_await http::async_write(stream, go_on, tuple);
          (void)written;
          if (continue_ec) break;
        }
        parser.body_limit(limit);
        auto [body_ec, n] = co_await http::async_read(stream, buffer, parser, tuple);
        (void)n;
        ec = body_ec;
        if (ec == http::error::body_limit) {
          too_large = true;
          ec = {};
        }
      }
    }
    if (ec) {
      if (ec != http::error::end_of_stream && ec != boost::asio::error::eof &&
          ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
        // A malformed request: say so and close.
        HttpResponse refusal{http::status::bad_request, 11};
        refusal.set(http::field::content_type, texts::content_type_text);
        refusal.body() = std::string(texts::http_malformed);
        refusal.keep_alive(false);
        refusal.prepare_payload();
        co_await http::async_write(stream, refusal, tuple);
      }
      break;
    }

    HttpExchange exchange;
    exchange.request = parser.release();
    exchange.body_too_large = too_large;
    error_code peer_ec;
    exchange.peer = stream.socket().remote_endpoint(peer_ec);
    const unsigned version = exchange.request.version();
    const bool keep_alive = exchange.request.keep_alive() && !too_large;
    HttpAnswer answer;
    try {
      answer = co_await handler(exchange);
    } catch (const std::exception& error) {
      log::warn(texts::log_target, texts::log_http_handler_failed, {{"error", std::string(error.what())}});
      answer = plain_answer(http::status::internal_server_error, texts::http_internal_error);
    }
    if (answer.stream) {
      const bool delivered = co_await write_stream(stream, answer, version, keep_alive);
      if (!delivered || !keep_alive) break;
    } else {
      answer.response.version(version);
      answer.response.keep_alive(keep_alive);
      answer.response.prepare_payload();
      auto [write_ec, n] = co_await http::async_write(stream, answer.response, tuple);
      (void)n;
      if (write_ec || !keep_alive) break;
    }
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

}  // namespace

awaitable<void> http_serve(tcp::acceptor& acceptor, HttpHandler handler, async::CancellationToken stop,
                           HttpServerOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  async::TaskScope connections(executor);
  std::exception_ptr failure;
  for (;;) {
    tcp::socket socket(executor);
    try {
      auto op = acceptor.async_accept(socket, boost::asio::use_awaitable);
      co_await async::with_cancellation(std::move(op), stop);
    } catch (const boost::system::system_error& error) {
      if (error.code() == boost::asio::error::connection_aborted) continue;
      failure = std::current_exception();
      break;
    } catch (const std::exception& error) {
      if (!async::is_cancelled(error)) failure = std::current_exception();
      break;
    }
    connections.spawn(serve_connection(std::move(socket), handler, stop, options));
  }
  error_code ignored;
  acceptor.close(ignored);
  co_await boost::asio::this_coro::reset_cancellation_state();
  co_await connections.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace fernquill::mcp
