#include "mcp/line_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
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

// Writes whole lines; concurrent senders take turns.
class LineSink final : public MessageSink {
 public:
  explicit LineSink(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)) {}

  awaitable<void> send(const Json& message) override {
    std::string line = serialize(message);
    line += '\n';
    auto guard = co_await mutex_.lock();
    if (failed_) throw base::Error(std::string(texts::connection_closed));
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
  (void)session;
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

}  // namespace

awaitable<void> serve_line_stream(std::shared_ptr<ByteStream> stream, std::shared_ptr<ServerHandler> handler,
                                  LineTransportOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto session = std::make_shared<ServerSession>(std::move(handler));
  auto sink = std::make_shared<LineSink>(stream);
  async::TaskScope tasks(executor);

  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank(line)) return;
    Json value;
    try {
      value = parse_message_json(line, options.max_line_bytes);
    } catch (const McpError& error) {
      log::warn(texts::log_target, texts::log_message_refused, {{"error", error.message()}});
      tasks.spawn(refuse(sink, make_error(nullptr, error)));
      return;
    }
    Message message;
    try {
      message = message_from_json(value);
    } catch (const McpError& error) {
      log::warn(texts::log_target, texts::log_message_refused, {{"error", error.message()}});
      tasks.spawn(refuse(sink, make_error(id_of_invalid(value), error)));
      return;
    }
    const bool is_request = std::holds_alternative<Request>(message);
    // Notifications and replies are taken by handle() at once; only a
    // request leaves work to run.
    auto op = session->handle(std::move(message), sink);
    if (is_request) tasks.spawn(answer(session, sink, std::move(op)));
  };

  std::exception_ptr failure;
  std::string pending;
  bool skipping = false;
  std::vector<char> buffer(read_chunk);
  try {
    for (;;) {
      const std::size_t n = co_await stream->read_some(boost::asio::buffer(buffer));
      if (n == 0) break;
      std::string_view chunk(buffer.data(), n);
      while (!chunk.empty()) {
        const auto newline = chunk.find('\n');
        const std::string_view part = chunk.substr(0, newline);
        if (!skipping) {
          if (pending.size() + part.size() > options.max_line_bytes) {
            skipping = true;
            pending.clear();
            pending.shrink_to_fit();
          } else {
            pending.append(part);
          }
        }
        if (newline == std::string_view::npos) break;
        chunk.remove_prefix(newline + 1);
        if (skipping) {
          skipping = false;
          McpError error(texts::code_invalid_request, fmt::format(fmt::runtime(texts::message_too_long),
                                                                  options.max_line_bytes));
          log::warn(texts::log_target, texts::log_message_refused, {{"error", error.message()}});
          tasks.spawn(refuse(sink, make_error(nullptr, error)));
        } else {
          take_line(pending);
          pending.clear();
        }
      }
    }
  } catch (const std::exception& error) {
    if (!async::is_cancelled(error)) {
      log::warn(texts::log_target, texts::log_transport_failed, {{"error", std::string(error.what())}});
    }
    failure = std::current_exception();
  }
  co_await boost::asio::this_coro::reset_cancellation_state();
  if (!failure) {
    try {
      auto drained = tasks.join();
      co_await async::with_timeout(std::move(drained), options.end_grace);
    } catch (const std::exception&) {
      // The grace period passed: what still runs is cancelled below.
    }
  }
  session->close();
  co_await tasks.shutdown(cancel_wait);
  if (failure) std::rethrow_exception(failure);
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
