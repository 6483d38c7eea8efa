#include "companion/daemon/connection.h"

#include <exception>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <nlohmann/json.hpp>

#include "async/errors.h"
#include "async/timeout.h"
#include "base/error.h"
#include "base/log.h"
#include "companion/ipc/handshake.h"
#include "companion/ipc/line_reader.h"
#include "mcp/byte_stream.h"
#include "mcp/line_transport.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "fernquill::companion::daemon";

// Closes the stream when the connection's handling ends, in every way.
struct StreamCloser {
  std::shared_ptr<mcp::ByteStream> stream;
  ~StreamCloser() { stream->close(); }
};

// Gives the attachment's count back when the attachment ends.
class CountHold {
 public:
  explicit CountHold(std::shared_ptr<std::atomic<std::uint64_t>> count) : count_(std::move(count)) {
    count_->fetch_add(1);
  }
  ~CountHold() { count_->fetch_sub(1); }
  CountHold(const CountHold&) = delete;
  CountHold& operator=(const CountHold&) = delete;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

asio::awaitable<void> write_text(std::shared_ptr<mcp::ByteStream> stream, std::string text) {
  auto op = stream->write_all(asio::buffer(text));
  co_await std::move(op);
}

asio::awaitable<void> serve_attach(std::shared_ptr<mcp::ByteStream> stream, ConnectionContext context,
                                   std::string attachment_id) {
  auto lock_op = context.lifecycle_lock.acquire();
  auto lifecycle = co_await std::move(lock_op);
  if (context.daemon_stop.is_cancelled()) {
    auto denied = write_text(stream, std::string(kHandshakeDenied));
    co_await std::move(denied);
    co_return;
  }
  auto count = std::make_unique<CountHold>(context.attachment_count);
  lifecycle.release();

  auto scope = context.services->caller_scope();
  auto accepted = write_text(stream, std::string(kHandshakeAccepted));
  co_await std::move(accepted);
  log::info(kTarget, "companion attachment accepted",
            {{"daemon_pid", context.daemon_pid}, {"instance_id", context.instance_id}, {"attachment_id", attachment_id}});

  std::exception_ptr failure;
  try {
    auto serve = companion_attachment_serve(stream, scope->tool_server(), context.daemon_stop.token(), attachment_id,
                                            context);
    co_await std::move(serve);
  } catch (...) {
    failure = std::current_exception();
  }
  auto shutdown = scope->shutdown();
  co_await std::move(shutdown);
  scope.reset();
  count.reset();
  if (failure) std::rethrow_exception(failure);
}

std::string status_line(std::uint64_t active, const ConnectionContext& context, bool stopping) {
  // nlohmann::json keeps object members in the byte order of their names.
  nlohmann::json reply;
  if (stopping && active > 0) {
    reply["active_clients"] = active;
    reply["error"] = "active clients are attached; close them before stopping the daemon";
    reply["success"] = false;
  } else {
    reply["active_clients"] = active;
    reply["daemon_pid"] = context.daemon_pid;
    reply["shared_pool"] = true;
    reply["stopping"] = stopping;
    reply["success"] = true;
  }
  return reply.dump() + "\n";
}

asio::awaitable<void> serve_status(std::shared_ptr<mcp::ByteStream> stream, ConnectionContext context, bool stopping) {
  auto lock_op = context.lifecycle_lock.acquire();
  auto lifecycle = co_await std::move(lock_op);
  const std::uint64_t active = context.attachment_count->load();
  auto reply = write_text(stream, status_line(active, context, stopping));
  co_await std::move(reply);
  if (stopping && active == 0) context.daemon_stop.cancel();
}

asio::awaitable<void> serve_release(std::shared_ptr<mcp::ByteStream> stream, ConnectionContext context) {
  auto release = context.services->release_nodes(context.handover_flag->load());
  const bool handed_over = co_await std::move(release);
  auto reply = write_text(stream, std::string(handed_over ? kNodesDoneReply : kNodesNotHandedOverReply));
  co_await std::move(reply);
}

asio::awaitable<void> serve_resume(std::shared_ptr<mcp::ByteStream> stream, ConnectionContext context) {
  auto resume = context.services->resume_nodes();
  co_await std::move(resume);
  auto reply = write_text(stream, std::string(kNodesDoneReply));
  co_await std::move(reply);
}

}  // namespace

asio::awaitable<void> companion_attachment_serve(std::shared_ptr<mcp::ByteStream> stream,
                                                 std::shared_ptr<mcp::ServerHandler> handler,
                                                 async::CancellationToken daemon_stop, std::string attachment_id,
                                                 ConnectionContext context) {
  mcp::LineServer server(stream, std::move(handler));
  auto initialize = server.initialize();
  co_await std::move(initialize);

  std::string reason;
  try {
    auto run = async::with_cancellation(server.run(), daemon_stop);
    const mcp::LineSessionEnd end = co_await std::move(run);
    reason = std::string(mcp::line_session_end_text(end));
  } catch (const std::exception& failure) {
    if (!async::is_cancelled(failure) || !daemon_stop.is_cancelled()) throw;
    reason = "daemon_shutdown";
  }
  log::info(kTarget, "MCP attachment closed",
            {{"reason", reason},
             {"daemon_pid", context.daemon_pid},
             {"instance_id", context.instance_id},
             {"attachment_id", attachment_id}});
}

asio::awaitable<void> companion_connection_handle(tcp::socket socket, ConnectionContext context,
                                                  std::string attachment_id) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) throw base::Error::from_error_code(ec);
  auto stream = std::static_pointer_cast<mcp::ByteStream>(
      std::make_shared<mcp::AsioSocketStream<tcp::socket>>(std::move(socket)));
  const StreamCloser closer{stream};

  auto read = companion_handshake_read_line(*stream, kHandshakeLineBudget);
  auto bounded = async::within(std::move(read), context.handshake_deadline);
  const std::optional<std::string> line = co_await std::move(bounded);
  if (!line) throw base::Error("local companion handshake did not arrive in time", base::ErrorKind::timed_out);
  const std::optional<Handshake> handshake = handshake_parse(*line);
  if (!handshake) throw base::Error("invalid local companion handshake", base::ErrorKind::invalid_data);
  if (!token_equal(handshake->token, context.token)) {
    auto denied = write_text(stream, std::string(kHandshakeDenied));
    co_await std::move(denied);
    co_return;
  }

  switch (handshake->operation) {
    case HandshakeOperation::attach: {
      auto attach = serve_attach(stream, std::move(context), std::move(attachment_id));
      co_await std::move(attach);
      break;
    }
    case HandshakeOperation::status:
    case HandshakeOperation::stop: {
      auto status = serve_status(stream, std::move(context), handshake->operation == HandshakeOperation::stop);
      co_await std::move(status);
      break;
    }
    case HandshakeOperation::release_nodes: {
      auto release = serve_release(stream, std::move(context));
      co_await std::move(release);
      break;
    }
    case HandshakeOperation::resume_nodes: {
      auto resume = serve_resume(stream, std::move(context));
      co_await std::move(resume);
      break;
    }
  }
}

}  // namespace fernquill::companion
