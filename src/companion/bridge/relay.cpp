#include "companion/bridge/relay.h"

#include <array>
#include <exception>
#include <unordered_map>

#include <sys/random.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/errors.h"
#include "async/timeout.h"
#include "base/log.h"
#include "companion/bridge/bridge_reply.h"
#include "companion/bridge/line_splitter.h"
#include "companion/bridge/message_summary.h"
#include "companion/client/error_summary.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Json = nlohmann::json;

constexpr std::string_view log_target = "fernquill::companion::bridge";
constexpr std::size_t read_chunk = 8 * 1024;
constexpr std::size_t event_queue = 16;

struct RelayEvent {
  enum class Kind { client_line, client_oversize, client_end, companion_line, companion_end, tick };
  Kind kind = Kind::tick;
  std::uint64_t generation = 0;
  std::string line;
};

using EventChannel = asio::experimental::channel<void(boost::system::error_code, RelayEvent)>;

// One companion connection: the socket and the line buffer in front of it.
// The recovery exchange reads from it first; then the backend reader task
// goes on from the same buffer.
struct BackendStream {
  BackendStream(std::shared_ptr<mcp::ByteStream> s, std::size_t max_line) : stream(std::move(s)), lines(max_line) {}
  std::shared_ptr<mcp::ByteStream> stream;
  LineSplitter lines;
};

// The next line from the companion; nothing at the end of its stream.
awaitable<std::optional<std::string>> read_backend_line(std::shared_ptr<BackendStream> stream) {
  std::array<char, read_chunk> chunk{};
  for (;;) {
    std::string line;
    const auto next = stream->lines.next(line);
    if (next == LineSplitter::Next::line) co_return line;
    if (next == LineSplitter::Next::oversize) {
      throw base::Error("a companion line exceeds the bridge's line limit", base::ErrorKind::invalid_data);
    }
    auto read = stream->stream->read_some(asio::buffer(chunk));
    const std::size_t n = co_await std::move(read);
    if (n == 0) co_return stream->lines.finish();
    stream->lines.feed(std::string_view(chunk.data(), n));
  }
}

// Short lines go out with their LF in one write, long ones in two.
awaitable<void> write_backend_line(std::shared_ptr<BackendStream> stream, std::string_view line) {
  static constexpr std::size_t copy_limit = 64 * 1024;
  static constexpr char lf = '\n';
  if (line.size() < copy_limit) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back(lf);
    auto write = stream->stream->write_all(asio::buffer(whole));
    co_await std::move(write);
    co_return;
  }
  auto body = stream->stream->write_all(asio::buffer(line.data(), line.size()));
  co_await std::move(body);
  auto end = stream->stream->write_all(asio::buffer(&lf, 1));
  co_await std::move(end);
}

awaitable<bool> send_event(std::shared_ptr<EventChannel> events, RelayEvent event) {
  auto send = events->async_send(boost::system::error_code{}, std::move(event), asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(send);
  co_return !ec;
}

// Reads the client's input line by line into the event queue, waiting while
// the queue is full. Ends at the end of input, on a read failure or on input
// that is not UTF-8.
awaitable<void> read_client(std::shared_ptr<mcp::ByteStream> in, std::shared_ptr<EventChannel> events,
                            std::size_t max_line) {
  LineSplitter lines(max_line);
  std::array<char, read_chunk> chunk{};
  try {
    for (;;) {
      RelayEvent event;
      const auto next = lines.next(event.line);
      if (next == LineSplitter::Next::need_more) {
        auto read = in->read_some(asio::buffer(chunk));
        const std::size_t n = co_await std::move(read);
        if (n == 0) {
          auto rest = lines.finish();
          if (!rest || !utf8_valid(*rest)) break;
          event.line = std::move(*rest);
          event.kind = RelayEvent::Kind::client_line;
          auto send = send_event(events, std::move(event));
          if (!co_await std::move(send)) co_return;
          break;
        }
        lines.feed(std::string_view(chunk.data(), n));
        continue;
      }
      if (next == LineSplitter::Next::line) {
        if (!utf8_valid(event.line)) break;
        event.kind = RelayEvent::Kind::client_line;
      } else {
        event.kind = RelayEvent::Kind::client_oversize;
      }
      auto send = send_event(events, std::move(event));
      if (!co_await std::move(send)) co_return;
    }
  } catch (const std::exception&) {
    // A read failure ends the input like its end.
  }
  RelayEvent end;
  end.kind = RelayEvent::Kind::client_end;
  auto send = send_event(events, std::move(end));
  co_await std::move(send);
}

// Passes the companion's lines on until its stream ends or fails.
awaitable<void> read_companion(std::shared_ptr<BackendStream> stream, std::shared_ptr<EventChannel> events,
                               std::uint64_t generation) {
  for (;;) {
    RelayEvent event;
    event.generation = generation;
    try {
      auto read = read_backend_line(stream);
      auto line = co_await std::move(read);
      if (line) {
        event.kind = RelayEvent::Kind::companion_line;
        event.line = std::move(*line);
      } else {
        event.kind = RelayEvent::Kind::companion_end;
      }
    } catch (const std::exception& error) {
      event.kind = RelayEvent::Kind::companion_end;
      if (!async::is_cancelled(error)) event.line = error.what();
    }
    const bool end = event.kind == RelayEvent::Kind::companion_end;
    auto send = send_event(events, std::move(event));
    if (!co_await std::move(send) || end) co_return;
  }
}

// Wakes the relay once per interval; a tick that finds the queue full is
// skipped, not caught up.
awaitable<void> tick_events(std::shared_ptr<EventChannel> events, std::chrono::milliseconds interval) {
  while (events->is_open()) {
    RelayEvent tick;
    events->try_send(boost::system::error_code{}, std::move(tick));
    auto pause = async::sleep_for(interval);
    co_await std::move(pause);
  }
}

std::string recovery_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::Error::io("reading the system's random source", errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0FU) | 0x40U);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3FU) | 0x80U);
  std::string text = "fernquill-reinitialize-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::string failure_text(const std::exception& error) {
  if (const auto* e = dynamic_cast<const base::Error*>(&error)) return e->full();
  return error.what();
}

class Relay {
 public:
  Relay(std::shared_ptr<mcp::ByteStream> out, std::shared_ptr<BridgeCompanionAccess> access,
        BridgeRelayOptions options, std::shared_ptr<EventChannel> events, asio::any_io_executor executor)
      : out_(std::move(out)),
        access_(std::move(access)),
        options_(std::move(options)),
        events_(std::move(events)),
        executor_(std::move(executor)) {}

  ~Relay() { drop_backend(); }

  awaitable<BridgeEnd> run() {
    auto last_tick = std::chrono::steady_clock::now() - options_.tick;
    for (;;) {
      auto receive = events_->async_receive(asio::as_tuple(asio::use_awaitable));
      auto [ec, event] = co_await std::move(receive);
      if (ec) co_return BridgeEnd::stdin_closed;
      switch (event.kind) {
        case RelayEvent::Kind::client_end:
          co_return BridgeEnd::stdin_closed;
        case RelayEvent::Kind::client_line: {
          auto handle = on_client_line(std::move(event.line));
          co_await std::move(handle);
          break;
        }
        case RelayEvent::Kind::client_oversize: {
          auto reply = reply_error(Json(nullptr), bridge_invalid_message, BridgeOutcome::not_sent);
          co_await std::move(reply);
          break;
        }
        case RelayEvent::Kind::companion_line:
          if (backend_ && event.generation == backend_->generation) {
            auto handle = on_companion_line(std::move(event.line));
            co_await std::move(handle);
          }
          break;
        case RelayEvent::Kind::companion_end:
          if (backend_ && event.generation == backend_->generation) {
            auto lost = on_connection_lost();
            co_await std::move(lost);
          }
          break;
        case RelayEvent::Kind::tick:
          break;
      }
      // Ticks come from the timer; under a full queue they are also run here,
      // so that a busy relay still expires cancellations.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_tick >= options_.tick || event.kind == RelayEvent::Kind::tick) {
        last_tick = now;
        if (backend_) {
          auto tick = on_tick();
          co_await std::move(tick);
        }
      }
    }
  }

 private:
  struct Outstanding {
    Json id;
    std::optional<base::Clock::mono_time> cancelled_at;
    std::optional<ActivationHold> hold;
  };

  struct Backend {
    std::shared_ptr<BackendStream> stream;
    CompanionProgram program;
    std::uint64_t generation = 0;
  };

  struct StoredInitialize {
    Json params;
    bool initialized = false;
  };

  awaitable<void> write_stdout_line(std::string_view line) {
    auto body = out_->write_all(asio::buffer(line.data(), line.size()));
    co_await std::move(body);
    static constexpr char lf = '\n';
    auto end = out_->write_all(asio::buffer(&lf, 1));
    co_await std::move(end);
  }

  awaitable<void> reply_error(Json id, std::string_view message, BridgeOutcome outcome) {
    const std::string line = bridge_error_response(id, message, outcome);
    auto write = write_stdout_line(line);
    co_await std::move(write);
  }

  void drop_backend() {
    if (!backend_) return;
    backend_->stream->stream->close();
    backend_.reset();
  }

  void start_reader() {
    asio::co_spawn(executor_, read_companion(backend_->stream, events_, backend_->generation), asio::detached);
  }

  // The program of the active release when it is not the backend's any
  // more; nothing when it still is (the backend then keeps the new stamp).
  awaitable<std::optional<CompanionProgram>> release_changed() {
    const auto stamp = access_->release_stamp();
    if (stamp == backend_->program.stamp) co_return std::nullopt;
    auto resolve = access_->resolve_program();
    CompanionProgram resolved = co_await std::move(resolve);
    if (!backend_) co_return std::nullopt;
    if (resolved.executable == backend_->program.executable) {
      backend_->program.stamp = resolved.stamp;
      co_return std::nullopt;
    }
    co_return resolved;
  }

  // Connects (for `program`, or for the active release's program) and, with
  // a stored initialization, restores it on the new connection.
  awaitable<Backend> reinitialize(std::optional<CompanionProgram> program, std::optional<StoredInitialize> stored) {
    Backend fresh;
    if (program) {
      fresh.program = std::move(*program);
    } else {
      auto resolve = access_->resolve_program();
      fresh.program = co_await std::move(resolve);
    }
    auto connect = access_->connect(fresh.program);
    auto connection = co_await std::move(connect);
    fresh.stream = std::make_shared<BackendStream>(std::move(connection), options_.max_line_bytes);
    // Every failure below closes the new connection.
    struct CloseUnlessKept {
      std::shared_ptr<BackendStream> stream;
      bool kept = false;
      ~CloseUnlessKept() {
        if (!kept) stream->stream->close();
      }
    } guard{fresh.stream};
    if (stored) {
      const std::string id = recovery_id();
      const Json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", stored->params}};
      const std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace);
      auto send = write_backend_line(fresh.stream, line);
      co_await std::move(send);
      auto read = async::with_timeout(read_backend_line(fresh.stream), options_.recovery_timeout);
      auto answer = co_await std::move(read);
      if (!answer) throw base::Error("companion closed during MCP initialization recovery");
      const auto summary = bridge_message_summary(*answer);
      if (!summary.id || *summary.id != Json(id) || summary.has_error) {
        throw base::Error("companion refused MCP initialization recovery");
      }
      if (stored->initialized) {
        auto notify = write_backend_line(fresh.stream, bridge_initialized_line);
        co_await std::move(notify);
      }
      log::info(log_target, "restored legacy MCP initialization on a new background connection",
                {{"client_pid", ::getpid()}});
    }
    guard.kept = true;
    fresh.generation = ++generation_;
    co_return fresh;
  }

  awaitable<void> on_client_line(std::string line) {
    BridgeMessageSummary summary;
    bool readable = true;
    try {
      summary = bridge_message_summary(line);
    } catch (const std::exception&) {
      readable = false;
    }
    if (!readable) {
      auto reply = reply_error(Json(nullptr), bridge_invalid_message, BridgeOutcome::not_sent);
      co_await std::move(reply);
      co_return;
    }
    const std::string method(summary.method_name());

    if (method == "initialize") {
      Json whole;
      try {
        whole = Json::parse(line);
      } catch (const std::exception&) {
        readable = false;
      }
      if (!readable) {
        auto reply = reply_error(Json(nullptr), bridge_invalid_message, BridgeOutcome::not_sent);
        co_await std::move(reply);
        co_return;
      }
      StoredInitialize stored;
      stored.params = Json::object();
      if (whole.is_object()) {
        const auto params = whole.find("params");
        if (params != whole.end()) stored.params = *params;
      }
      stored_ = std::move(stored);
    }

    if (method == "notifications/cancelled") {
      if (!backend_) co_return;
      if (summary.request_id) {
        const auto entry = table_.find(bridge_request_key(*summary.request_id));
        if (entry != table_.end()) entry->second.cancelled_at = options_.clock->mono_now();
      }
      auto forward = forward_line(line);
      co_await std::move(forward);
      co_return;
    }

    std::optional<ActivationHold> hold;
    if (method == "tools/call") {
      if (const auto operation = bridge_gate_operation(summary)) {
        auto enter = access_->enter_gate(*operation);
        GateResult gate = co_await std::move(enter);
        if (gate.decision == GateDecision::refused) {
          if (summary.is_request()) {
            auto reply = reply_error(*summary.id, bridge_activation_running_message, BridgeOutcome::not_sent);
            co_await std::move(reply);
          }
          co_return;
        }
        hold = std::move(gate.hold);
      }
    }

    // A backend of a release that is no longer active is dropped before a
    // new exchange starts on it.
    std::optional<CompanionProgram> next_program;
    if (backend_ && table_.empty()) {
      std::exception_ptr check_failure;
      try {
        auto check = release_changed();
        next_program = co_await std::move(check);
      } catch (...) {
        check_failure = std::current_exception();
      }
      if (check_failure && async::is_cancelled(check_failure)) std::rethrow_exception(check_failure);
      if (next_program) drop_backend();
    }
    if (!backend_) {
      if (!summary.method || !summary.method->is_string()) co_return;
      std::optional<StoredInitialize> recover;
      if (method != "initialize") recover = stored_;
      std::exception_ptr failure;
      try {
        auto connect = reinitialize(std::move(next_program), std::move(recover));
        backend_ = co_await std::move(connect);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        if (async::is_cancelled(failure)) std::rethrow_exception(failure);
        std::string summary_text;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          summary_text = companion_error_summary(error);
        } catch (...) {
          summary_text = "companion startup failed (details withheld)";
        }
        log::warn(log_target, "companion unavailable before forwarding request",
                  {{"client_pid", ::getpid()}, {"error", summary_text}});
        if (summary.is_request()) {
          const std::string message = fmt::format(fmt::runtime(bridge_not_ready_message), summary_text);
          auto reply = reply_error(*summary.id, message, BridgeOutcome::not_sent);
          co_await std::move(reply);
        }
        co_return;
      }
      start_reader();
    }

    if (summary.is_request()) {
      if (table_.size() >= options_.max_outstanding) {
        auto reply = reply_error(*summary.id, bridge_too_many_message, BridgeOutcome::not_sent);
        co_await std::move(reply);
        co_return;
      }
      Outstanding entry;
      entry.id = *summary.id;
      entry.hold = std::move(hold);
      table_.insert_or_assign(bridge_request_key(*summary.id), std::move(entry));
    }
    if (method == "notifications/initialized" && stored_) stored_->initialized = true;
    auto forward = forward_line(line);
    co_await std::move(forward);
  }

  awaitable<void> forward_line(std::string line) {
    bool lost = false;
    try {
      auto write = write_backend_line(backend_->stream, line);
      co_await std::move(write);
    } catch (const std::exception& error) {
      if (async::is_cancelled(error)) throw;
      lost = true;
    }
    if (lost) {
      auto handle = on_connection_lost();
      co_await std::move(handle);
    }
  }

  awaitable<void> on_companion_line(std::string line) {
    BridgeMessageSummary summary;
    bool readable = true;
    try {
      summary = bridge_message_summary(line);
    } catch (const std::exception&) {
      readable = false;
    }
    if (readable && summary.is_response()) {
      const auto entry = table_.find(bridge_request_key(*summary.id));
      if (entry != table_.end()) table_.erase(entry);
    }
    auto write = write_stdout_line(line);
    co_await std::move(write);
  }

  awaitable<void> on_connection_lost() {
    drop_backend();
    log::warn(log_target, "companion connection ended; retaining stdio and refusing request replay",
              {{"client_pid", ::getpid()}, {"pending_requests", table_.size()}});
    std::vector<Json> live;
    for (auto& [key, entry] : table_) {
      if (!entry.cancelled_at) live.push_back(std::move(entry.id));
    }
    table_.clear();
    for (auto& id : live) {
      auto reply = reply_error(std::move(id), bridge_connection_ended_message, BridgeOutcome::unknown);
      co_await std::move(reply);
    }
  }

  awaitable<void> on_tick() {
    const auto now = options_.clock->mono_now();
    for (auto entry = table_.begin(); entry != table_.end();) {
      if (entry->second.cancelled_at && now - *entry->second.cancelled_at >= options_.cancel_expiry) {
        entry = table_.erase(entry);
      } else {
        ++entry;
      }
    }
    if (table_.empty() && backend_) {
      auto release = release_switch();
      co_await std::move(release);
    }
  }

  // Moves to the companion of a newly activated release while nothing is
  // outstanding; the client learns that the tool list may have changed.
  awaitable<void> release_switch() {
    if (access_->release_stamp() == backend_->program.stamp) co_return;
    auto hold = access_->try_activation_hold();
    if (!hold) co_return;
    auto check = release_changed();
    auto other = co_await std::move(check);
    if (!other) co_return;
    std::exception_ptr failure;
    std::optional<Backend> fresh;
    try {
      auto connect = reinitialize(std::move(other), stored_);
      fresh = co_await std::move(connect);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (async::is_cancelled(failure)) std::rethrow_exception(failure);
      std::string text;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        text = failure_text(error);
      } catch (...) {
      }
      log::warn(log_target, "new release connection not ready; retaining old backend", {{"error", text}});
      co_return;
    }
    drop_backend();
    backend_ = std::move(fresh);
    start_reader();
    auto notify = write_stdout_line(bridge_tools_changed_line);
    co_await std::move(notify);
  }

  std::shared_ptr<mcp::ByteStream> out_;
  std::shared_ptr<BridgeCompanionAccess> access_;
  BridgeRelayOptions options_;
  std::shared_ptr<EventChannel> events_;
  asio::any_io_executor executor_;
  std::optional<Backend> backend_;
  std::optional<StoredInitialize> stored_;
  std::unordered_map<std::string, Outstanding> table_;
  std::uint64_t generation_ = 0;
};

awaitable<BridgeEnd> relay_on_strand(std::shared_ptr<mcp::ByteStream> client_in,
                                     std::shared_ptr<mcp::ByteStream> client_out,
                                     std::shared_ptr<BridgeCompanionAccess> access, BridgeRelayOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto events = std::make_shared<EventChannel>(executor, event_queue);
  asio::co_spawn(executor, read_client(client_in, events, options.max_line_bytes), asio::detached);
  asio::co_spawn(executor, tick_events(events, options.tick), asio::detached);
  struct Stop {
    std::shared_ptr<EventChannel> events;
    std::shared_ptr<mcp::ByteStream> in;
    ~Stop() {
      events->close();
      in->close();
    }
  } stop{events, client_in};
  Relay relay(std::move(client_out), std::move(access), std::move(options), events, executor);
  auto run = relay.run();
  const BridgeEnd end = co_await std::move(run);
  log::info(log_target, "companion bridge detached", {{"client_pid", ::getpid()}, {"reason", "stdin_closed"}});
  co_return end;
}

}  // namespace

awaitable<BridgeEnd> companion_bridge_relay(std::shared_ptr<mcp::ByteStream> client_in,
                                            std::shared_ptr<mcp::ByteStream> client_out,
                                            std::shared_ptr<BridgeCompanionAccess> access,
                                            BridgeRelayOptions options) {
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto run = asio::co_spawn(strand,
                            relay_on_strand(std::move(client_in), std::move(client_out), std::move(access),
                                            std::move(options)),
                            asio::use_awaitable);
  const BridgeEnd end = co_await std::move(run);
  co_return end;
}

}  // namespace fernquill::companion
