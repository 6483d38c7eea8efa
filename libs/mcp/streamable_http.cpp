#include "mcp/streamable_http.h"

#include <openssl/rand.h>

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "async/errors.h"
#include "base/error.h"
#include "base/hex.h"
#include "mcp/event_stream.h"
#include "mcp/http_admission.h"
#include "mcp/protocol_version.h"
#include "mcp/server_session.h"

namespace fernquill::mcp {

using boost::asio::awaitable;

namespace {

struct HttpSession {
  std::string id;
  std::shared_ptr<ServerSession> protocol;
  std::mutex mutex;
  std::weak_ptr<EventStream> standalone;
  std::vector<std::weak_ptr<EventStream>> streams;

  void track(const std::shared_ptr<EventStream>& stream) {
    std::lock_guard lock(mutex);
    std::erase_if(streams, [](const std::weak_ptr<EventStream>& weak) { return weak.expired(); });
    streams.push_back(stream);
  }

  void close() {
    protocol->close();
    std::vector<std::weak_ptr<EventStream>> open;
    {
      std::lock_guard lock(mutex);
      open.swap(streams);
    }
    for (auto& weak : open) {
      if (auto stream = weak.lock()) stream->terminate();
    }
  }
};

std::string new_session_id() {
  unsigned char bytes[16];
  if (::RAND_bytes(bytes, sizeof bytes) != 1) throw base::Error("the system's random source failed");
  return base::lower_hex(bytes);
}

std::string_view header(const HttpRequest& request, std::string_view name) {
  const auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

bool has_header(const HttpRequest& request, std::string_view name) {
  return request.find(boost::beast::string_view(name.data(), name.size())) != request.end();
}

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether an Accept header admits `type` ("application/json"), by its exact
// media range, its type's wildcard or "*/*".
bool accepts(std::string_view accept, std::string_view type) {
  const std::string wildcard = std::string(type.substr(0, type.find('/'))) + "/*";
  std::size_t start = 0;
  while (start <= accept.size()) {
    const auto comma = accept.find(',', start);
    const auto item = accept.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string range = lower_trimmed(item.substr(0, item.find(';')));
    if (range == type || range == wildcard || range == "*/*") return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

bool is_json_content(const HttpRequest& request) {
  const auto type = header(request, "Content-Type");
  return lower_trimmed(type.substr(0, type.find(';'))) == texts::content_type_json;
}

HttpAnswer json_error_answer(http::status status, const Json& id, const McpError& error) {
  HttpAnswer answer;
  answer.response.result(status);
  answer.response.set(http::field::content_type, texts::content_type_json);
  answer.response.body() = serialize(make_error(id, error));
  return answer;
}

HttpAnswer stream_answer(std::shared_ptr<EventStream> stream, const std::string& session_id) {
  HttpAnswer answer;
  answer.response.result(http::status::ok);
  answer.response.set(http::field::content_type, texts::content_type_event_stream);
  answer.response.set(http::field::cache_control, "no-cache");
  if (!session_id.empty()) answer.response.set(texts::header_session_id, session_id);
  answer.stream = std::move(stream);
  return answer;
}

// Whether a request without a session may be served on its own: it names
// its protocol version in _meta, or it is a discovery request.
bool stands_alone(const Request& request) {
  if (request.method == texts::method_discover) return true;
  if (!request.params.is_object()) return false;
  const auto meta = request.params.find("_meta");
  return meta != request.params.end() && meta->is_object() && meta->contains(texts::meta_protocol_version);
}

// `refused` runs when the request is answered with an error.
awaitable<void> run_request(std::shared_ptr<ServerSession> protocol, std::shared_ptr<EventStream> stream,
                            awaitable<std::optional<Json>> op, bool close_after, std::function<void()> refused) {
  std::optional<Json> reply;
  try {
    reply = co_await std::move(op);
  } catch (const std::exception&) {
  }
  if (reply && reply->contains("error") && refused) refused();
  if (reply) {
    try {
      std::string data = serialize(*reply);
      co_await stream->push_message(std::move(data));
    } catch (const std::exception&) {
      // The client went away; the answer has nowhere to go.
    }
  }
  co_await stream->push_end();
  if (close_after) protocol->close();
}

}  // namespace

struct StreamableHttpService::State {
  boost::asio::any_io_executor executor;
  // Cancelled when the service object goes, ending its watcher.
  async::CancellationSource gone;
  ServerHandlerFactory factory;
  StreamableHttpConfig config;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<HttpSession>> sessions;

  std::shared_ptr<HttpSession> find(std::string_view id) const {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(std::string(id));
    return it == sessions.end() ? nullptr : it->second;
  }

  std::shared_ptr<HttpSession> remove(std::string_view id) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(std::string(id));
    if (it == sessions.end()) return nullptr;
    auto session = it->second;
    sessions.erase(it);
    return session;
  }

  std::shared_ptr<EventStream> new_stream() {
    return EventStream::create(executor, config.keep_alive, config.retry, config.cancellation);
  }

  // The session a request names in Mcp-Session-Id: the session, or the 404
  // answer; nothing at all when the request names none.
  std::optional<HttpAnswer> lookup(const HttpRequest& request, std::shared_ptr<HttpSession>& session) const {
    const auto id = header(request, texts::header_session_id);
    session = visible_ascii(id, false) ? find(id) : nullptr;
    if (!session) return plain_answer(http::status::not_found, texts::http_session_not_found);
    return std::nullopt;
  }
};

namespace {

using State = StreamableHttpService::State;

awaitable<HttpAnswer> handle_post(std::shared_ptr<State> state, HttpExchange& exchange) {
  const HttpRequest& request = exchange.request;
  const auto accept = header(request, "Accept");
  if (!accepts(accept, texts::content_type_json) || !accepts(accept, texts::content_type_event_stream)) {
    co_return plain_answer(http::status::not_acceptable, texts::http_post_accept);
  }
  if (!is_json_content(request)) {
    co_return plain_answer(http::status::unsupported_media_type, texts::http_content_type);
  }
  if (exchange.body_too_large || request.body().size() > state->config.body_limit) {
    co_return plain_answer(http::status::payload_too_large,
                           fmt::format(fmt::runtime(texts::http_body_too_large), state->config.body_limit));
  }
  Json value;
  try {
    value = parse_message_json(request.body(), state->config.body_limit);
  } catch (const McpError& error) {
    co_return json_error_answer(http::status::bad_request, nullptr, error);
  }
  if (value.is_array()) {
    const McpError error(texts::code_invalid_request, std::string(texts::invalid_request));
    co_return json_error_answer(http::status::bad_request, nullptr, error);
  }
  Message message;
  try {
    message = message_from_json(value);
  } catch (const McpError& error) {
    co_return json_error_answer(http::status::bad_request, id_of_invalid(value), error);
  }

  const auto* request_message = std::get_if<Request>(&message);
  const bool initialize = request_message != nullptr && request_message->method == texts::method_initialize;
  std::shared_ptr<HttpSession> session;
  bool transient = false;
  std::string created_id;
  if (has_header(request, texts::header_session_id)) {
    if (auto refusal = state->lookup(request, session)) co_return std::move(*refusal);
  } else if (initialize) {
    session = std::make_shared<HttpSession>();
    session->id = new_session_id();
    session->protocol = std::make_shared<ServerSession>(state->factory());
    created_id = session->id;
    std::lock_guard lock(state->mutex);
    state->sessions.emplace(session->id, session);
  } else if (request_message != nullptr && stands_alone(*request_message)) {
    session = std::make_shared<HttpSession>();
    session->protocol = std::make_shared<ServerSession>(state->factory());
    transient = true;
  } else {
    co_return plain_answer(http::status::bad_request, texts::http_session_required);
  }

  if (request_message == nullptr) {
    // Notifications and replies are taken at once.
    auto op = session->protocol->handle(std::move(message), nullptr, std::move(exchange.extensions));
    (void)op;
    co_return plain_answer(http::status::accepted, "");
  }

  auto stream = state->new_stream();
  session->track(stream);
  const Json id = request_message->id;
  std::weak_ptr<ServerSession> weak_protocol = session->protocol;
  stream->on_abandon([weak_protocol, id] {
    if (auto protocol = weak_protocol.lock()) protocol->cancel(id);
  });
  auto sink = std::make_shared<EventStreamSink>(stream);
  auto op = session->protocol->handle(std::move(message), sink, std::move(exchange.extensions));
  // A session whose initialize failed is not kept.
  std::function<void()> refused;
  if (!created_id.empty()) {
    std::weak_ptr<State> weak_state = state;
    refused = [weak_state, created_id] {
      if (auto owner = weak_state.lock()) {
        // Only out of the table: its one stream still carries the refusal.
        owner->remove(created_id);
      }
    };
  }
  boost::asio::co_spawn(state->executor,
                        run_request(session->protocol, stream, std::move(op), transient, std::move(refused)),
                        boost::asio::detached);
  co_return stream_answer(stream, created_id);
}

awaitable<HttpAnswer> handle_get(std::shared_ptr<State> state, HttpExchange& exchange) {
  const HttpRequest& request = exchange.request;
  if (!accepts(header(request, "Accept"), texts::content_type_event_stream)) {
    co_return plain_answer(http::status::not_acceptable, texts::http_get_accept);
  }
  if (!has_header(request, texts::header_session_id)) {
    co_return plain_answer(http::status::bad_request, texts::http_session_required);
  }
  std::shared_ptr<HttpSession> session;
  if (auto refusal = state->lookup(request, session)) co_return std::move(*refusal);
  std::shared_ptr<EventStream> stream;
  {
    std::lock_guard lock(session->mutex);
    if (auto open = session->standalone.lock(); open && !open->ended()) {
      co_return plain_answer(http::status::conflict, texts::http_stream_conflict);
    }
    stream = state->new_stream();
    session->standalone = stream;
  }
  session->track(stream);
  co_return stream_answer(stream, "");
}

awaitable<HttpAnswer> handle_delete(std::shared_ptr<State> state, HttpExchange& exchange) {
  const HttpRequest& request = exchange.request;
  if (!has_header(request, texts::header_session_id)) {
    co_return plain_answer(http::status::bad_request, texts::http_session_required);
  }
  std::shared_ptr<HttpSession> session;
  if (auto refusal = state->lookup(request, session)) co_return std::move(*refusal);
  if (auto removed = state->remove(session->id)) removed->close();
  co_return plain_answer(http::status::ok, "");
}

awaitable<HttpAnswer> handle_exchange(std::shared_ptr<State> state, HttpExchange& exchange) {
  const HttpRequest& request = exchange.request;
  if (auto refusal = host_check(request, state->config.allowed_hosts)) co_return std::move(*refusal);
  if (auto refusal = origin_check(request, state->config.allowed_origins)) co_return std::move(*refusal);
  const auto method = request.method();
  if (method != http::verb::get && method != http::verb::post && method != http::verb::delete_) {
    HttpAnswer answer = plain_answer(http::status::method_not_allowed, texts::http_method_not_allowed);
    answer.response.set(http::field::allow, texts::http_allow);
    co_return answer;
  }
  if (has_header(request, texts::header_protocol_version)) {
    const auto version = header(request, texts::header_protocol_version);
    if (!visible_ascii(version, false)) {
      co_return plain_answer(http::status::bad_request, texts::http_version_encoding);
    }
    if (!version_supported(version)) {
      co_return plain_answer(http::status::bad_request,
                             fmt::format(fmt::runtime(texts::http_version_unsupported), version));
    }
  }
  if (state->config.cancellation.is_cancelled()) {
    co_return plain_answer(http::status::service_unavailable, "");
  }
  if (method == http::verb::post) co_return co_await handle_post(state, exchange);
  if (method == http::verb::get) co_return co_await handle_get(state, exchange);
  co_return co_await handle_delete(state, exchange);
}

// Ends every session once the service's cancellation fires; ends by itself
// when the service object is destroyed first.
awaitable<void> watch_cancellation(std::weak_ptr<State> weak, async::CancellationToken cancellation,
                                   async::CancellationToken gone) {
  try {
    auto wait = cancellation.wait();
    co_await async::with_cancellation(std::move(wait), gone);
  } catch (const std::exception&) {
    co_return;
  }
  if (auto state = weak.lock()) {
    std::map<std::string, std::shared_ptr<HttpSession>> sessions;
    {
      std::lock_guard lock(state->mutex);
      sessions.swap(state->sessions);
    }
    for (auto& [id, session] : sessions) session->close();
  }
}

}  // namespace

StreamableHttpService::StreamableHttpService(boost::asio::any_io_executor executor, ServerHandlerFactory factory,
                                             StreamableHttpConfig config)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->factory = std::move(factory);
  state_->config = std::move(config);
  boost::asio::co_spawn(state_->executor,
                        watch_cancellation(state_, state_->config.cancellation, state_->gone.token()),
                        boost::asio::detached);
}

StreamableHttpService::~StreamableHttpService() { state_->gone.cancel(); }

HttpHandler StreamableHttpService::handler() const {
  auto state = state_;
  return [state](HttpExchange& exchange) { return handle_exchange(state, exchange); };
}

std::size_t StreamableHttpService::session_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

void StreamableHttpService::close_all() {
  std::map<std::string, std::shared_ptr<HttpSession>> sessions;
  {
    std::lock_guard lock(state_->mutex);
    sessions.swap(state_->sessions);
  }
  for (auto& [id, session] : sessions) session->close();
}

}  // namespace fernquill::mcp
