#include "mcp/line_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/errors.h"
#include "async/mutex.h"
#include "async/task_scope.h"
#include "base/log.h"
#include "mcp/server_session.h"

namespace fernquill::mcp {

using boost::asio::awaitable;

namespace {

constexpr std::size_t read_chunk = 64 * 1024;
constexpr auto cancel_wait = std::chrono::seconds(5);

// Errors are made in ordinary frames, outside the coroutines that throw them.
[[noreturn]] void fail(std::string_view message) { throw base::Error(std::string(message)); }

// Writes whole lines; concurrent senders take turns.
class LineSink final : public MessageSink {
 public:
  explicit LineSink(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

  awaitable<void> send(const Json& message) override {
    std::string line = serialize(message);
    line += '\n';
    auto guard = co_await mutex_.lock();
    if (failed_) fail(texts::connection_closed);
    try {
      co_await stream_->write_all(boost::asio::buffer(line));
    } catch (const base::Error&) {
      failed_ = true;
      throw;
    }
  }

 private:
  std::shared_ptr<ByteStream> stream_;
  async::AsyncMutex mutex_;
  bool failed_ = false;
};

awaitable<void> answer(std::shared_ptr<ServerSession> session, std::shared_ptr<LineSink> sink,
                       awaitable<std::optional<Json>> op) {
  (void)session;  // kept alive while the request runs
  std::optional<Json> reply = co_await std::move(op);
  if (!reply) co_return;
  try {
    co_await sink->send(*reply);
  } catch (const base::Error&) {
    // The connection is gone; the reader sees its end.
  }
}

awaitable<void> refuse(std::shared_ptr<LineSink> sink, Json reply) {
  try {
    co_await sink->send(reply);
  } catch (const base::Error&) {
  }
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// A line longer than the limit, skipped.
struct Overlong {};
using Line = std::variant<std::string, Overlong>;

McpError overlong_error(std::size_t limit) {
  return McpError(texts::code_invalid_request, fmt::format(fmt::runtime(texts::message_too_long), limit));
}

// A parsed line: the message, or the error answer that refuses it.
struct Parsed {
  std::optional<Message> message;
  Json refusal;
};

Parsed parse_line(std::string_view line, std::size_t limit) {
  Json value;
  try {
    value = parse_message_json(line, limit);
  } catch (const McpError& error) {
    log::warn(texts::log_target, texts::log_message_refused, {{"error", error.message()}});
    return Parsed{std::nullopt, make_error(nullptr, error)};
  }
  try {
    return Parsed{message_from_json(value), nullptr};
  } catch (const McpError& error) {
    log::warn(texts::log_target, texts::log_message_refused, {{"error", error.message()}});
    return Parsed{std::nullopt, make_error(id_of_invalid(value), error)};
  }
}

}  // namespace

struct LineServer::State {
  std::shared_ptr<ByteStream> stream;
  std::shared_ptr<ServerSession> session;
  std::shared_ptr<LineSink> sink;
  LineTransportOptions options;
  // Bytes read and not yet taken; bounded by the line limit plus one read.
  std::string inbox;
  bool skipping = false;
  std::vector<char> buffer = std::vector<char>(read_chunk);

  // The next line; nothing at the end of the stream (a last line without
  // its line feed is dropped). A stream failure throws.
  awaitable<std::optional<Line>> next_line() {
    for (;;) {
      const auto newline = inbox.find('\n');
      if (newline != std::string::npos) {
        std::string line = inbox.substr(0, newline);
        inbox.erase(0, newline + 1);
        if (line.size() > options.max_line_bytes) co_return Line(Overlong{});
        if (!line.empty() && line.back() == '\r') line.pop_back();
        co_return Line(std::move(line));
      }
      if (inbox.size() > options.max_line_bytes) {
        skipping = true;
        inbox.clear();
        inbox.shrink_to_fit();
      }
      const std::size_t n = co_await stream->read_some(boost::asio::buffer(buffer));
      if (n == 0) co_return std::nullopt;
      std::string_view chunk(buffer.data(), n);
      if (skipping) {
        const auto end = chunk.find('\n');
        if (end == std::string_view::npos) continue;
        skipping = false;
        inbox.assign(chunk.substr(end + 1));
        co_return Line(Overlong{});
      }
      inbox.append(chunk);
    }
  }
};

std::string_view line_session_end_text(LineSessionEnd) noexcept { return texts::session_end_closed; }

LineServer::LineServer(std::shared_ptr<ByteStream> stream, std::shared_ptr<ServerHandler> handler,
                       LineTransportOptions options)
    : state_(std::make_shared<State>()) {
  state_->stream = std::move(stream);
  state_->session = std::make_shared<ServerSession>(std::move(handler));
  state_->sink = std::make_shared<LineSink>(state_->stream);
  state_->options = options;
}

LineServer::~LineServer() { state_->session->close(); }

awaitable<void> LineServer::initialize() {
  auto state = state_;
  for (;;) {
    std::optional<Line> line = co_await state->next_line();
    if (!line) fail(texts::closed_before_initialize);
    if (std::holds_alternative<Overlong>(*line)) {
      const Json refusal = make_error(nullptr, overlong_error(state->options.max_line_bytes));
      co_await state->sink->send(refusal);
      fail(texts::not_initialized_first);
    }
    const std::string& text = std::get<std::string>(*line);
    if (blank(text)) continue;
    Parsed parsed = parse_line(text, state->options.max_line_bytes);
    if (!parsed.message) {
      co_await state->sink->send(parsed.refusal);
      fail(texts::not_initialized_first);
    }
    const auto* request = std::get_if<Request>(&*parsed.message);
    if (request == nullptr || (request->method != texts::method_ping && request->method != texts::method_initialize)) {
      fail(texts::not_initialized_first);
    }
    const bool initialize = request->method == texts::method_initialize;
    auto op = state->session->handle(std::move(*parsed.message), state->sink);
    std::optional<Json> reply = co_await std::move(op);
    if (!reply) continue;
    co_await state->sink->send(*reply);
    if (!initialize) continue;
    if (reply->contains("error")) fail(texts::not_initialized_first);
    co_return;
  }
}

awaitable<LineSessionEnd> LineServer::run() {
  auto state = state_;
  auto executor = co_await boost::asio::this_coro::executor;
  async::TaskScope tasks(executor);

  bool cancelled = false;
  bool failed = false;
  try {
    for (;;) {
      std::optional<Line> line = co_await state->next_line();
      if (!line) break;
      if (std::holds_alternative<Overlong>(*line)) {
        McpError error = overlong_error(state->options.max_line_bytes);
        log::warn(texts::log_target, texts::log_message_refused, {{"error", error.message()}});
        tasks.spawn(refuse(state->sink, make_error(nullptr, error)));
        continue;
      }
      const std::string& text = std::get<std::string>(*line);
      if (blank(text)) continue;
      Parsed parsed = parse_line(text, state->options.max_line_bytes);
      if (!parsed.message) {
        tasks.spawn(refuse(state->sink, std::move(parsed.refusal)));
        continue;
      }
      const bool is_request = std::holds_alternative<Request>(*parsed.message);
      // Notifications and replies are taken by handle() at once; only a
      // request leaves work to run.
      auto op = state->session->handle(std::move(*parsed.message), state->sink);
      if (is_request) tasks.spawn(answer(state->session, state->sink, std::move(op)));
    }
  } catch (const std::exception& error) {
    if (async::is_cancelled(error)) {
      cancelled = true;
    } else {
      failed = true;
      log::warn(texts::log_target, texts::log_transport_failed, {{"error", std::string(error.what())}});
    }
  }
  co_await boost::asio::this_coro::reset_cancellation_state();
  if (!cancelled && !failed) {
    try {
      auto drained = tasks.join();
      co_await async::with_timeout(std::move(drained), state->options.end_grace);
    } catch (const std::exception&) {
      // The grace period passed: what still runs is cancelled below.
    }
  }
  state->session->close();
  co_await tasks.shutdown(cancel_wait);
  if (cancelled) throw async::cancelled_error();
  co_return LineSessionEnd::closed;
}

awaitable<void> serve_line_stream(std::shared_ptr<ByteStream> stream, std::shared_ptr<ServerHandler> handler,
                                  LineTransportOptions options) {
  LineServer server(std::move(stream), std::move(handler), options);
  co_await server.run();
}

std::shared_ptr<ByteStream> stdio_protocol_stream(boost::asio::any_io_executor executor) {
  const int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (in < 0) throw base::Error::io("duplicating standard input", errno);
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    throw base::Error::io("duplicating standard output", code);
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int code = errno;
    ::close(in);
    ::close(out);
    throw base::Error::io("pointing standard output at standard error", code);
  }
  using Descriptor = boost::asio::posix::stream_descriptor;
  return std::make_shared<AsioByteStream<Descriptor>>(Descriptor(executor, in), Descriptor(executor, out));
}

awaitable<void> serve_stdio(std::shared_ptr<ServerHandler> handler, LineTransportOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto stream = stdio_protocol_stream(executor);
  co_await serve_line_stream(std::move(stream), std::move(handler), options);
}

}  // namespace fernquill::mcp
