#include "mcp/peer.h"

#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/errors.h"
#include "async/timeout.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

using boost::asio::awaitable;
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<Response>)>;

class Peer::Outgoing {
 public:
  std::mutex mutex;
  std::int64_t next_id = 1;
  bool closed = false;
  std::map<std::int64_t, std::shared_ptr<Channel>> waiting;
};

namespace {

// Replies travel as shared pointers: the channel's storage of a reply that
// was never sent trips the compiler's uninitialised-use analysis otherwise.
awaitable<std::shared_ptr<Response>> receive(std::shared_ptr<Channel> channel) {
  auto [ec, response] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::eof) throw ConnectionClosedError();
  if (ec || !response) throw async::cancelled_error();
  co_return std::move(response);
}

awaitable<void> send_cancel_notice(std::shared_ptr<MessageSink> sink, Json message,
                                   std::chrono::steady_clock::duration limit) {
  try {
    auto op = sink->send(message);
    auto bounded = async::with_timeout(std::move(op), limit);
    co_await std::move(bounded);
  } catch (const std::exception&) {
    // The notice is a courtesy; a client that cannot take it is gone anyway.
  }
}

// Kept out of the coroutine: the error is built in an ordinary frame.
[[noreturn]] void throw_error_reply(const Json& error) {
  const auto code = error.find("code");
  const auto message = error.find("message");
  const auto data = error.find("data");
  throw McpError(code != error.end() && code->is_number_integer() ? code->get<int>() : texts::code_internal_error,
                 message != error.end() && message->is_string() ? message->get<std::string>() : std::string(),
                 data != error.end() ? *data : Json(nullptr));
}

}  // namespace

Peer::Peer(std::shared_ptr<Outgoing> outgoing, std::shared_ptr<MessageSink> sink)
    : outgoing_(std::move(outgoing)), sink_(std::move(sink)) {}

std::shared_ptr<Peer::Outgoing> Peer::make_outgoing() { return std::make_shared<Outgoing>(); }

std::size_t Peer::waiting(const Outgoing& outgoing) {
  auto& table = const_cast<Outgoing&>(outgoing);
  std::lock_guard lock(table.mutex);
  return table.waiting.size();
}

bool Peer::deliver_reply(Outgoing& outgoing, const Response& response) {
  if (!response.id.is_number_integer() && !response.id.is_number_unsigned()) return false;
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(outgoing.mutex);
    const auto it = outgoing.waiting.find(response.id.get<std::int64_t>());
    if (it == outgoing.waiting.end()) return false;
    channel = it->second;
    outgoing.waiting.erase(it);
  }
  return channel->try_send(boost::system::error_code{}, std::make_shared<Response>(response));
}

void Peer::close(Outgoing& outgoing) {
  std::map<std::int64_t, std::shared_ptr<Channel>> waiting;
  {
    std::lock_guard lock(outgoing.mutex);
    outgoing.closed = true;
    waiting.swap(outgoing.waiting);
  }
  for (auto& [id, channel] : waiting) channel->try_send(boost::asio::error::eof, std::shared_ptr<Response>());
}

struct OutgoingRequest::State {
  std::shared_ptr<Peer::Outgoing> outgoing;
  std::shared_ptr<MessageSink> sink;
  std::shared_ptr<Channel> channel;
  std::int64_t number = 0;
  Json id;
};

OutgoingRequest::OutgoingRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

OutgoingRequest::~OutgoingRequest() {
  std::lock_guard lock(state_->outgoing->mutex);
  state_->outgoing->waiting.erase(state_->number);
}

const Json& OutgoingRequest::id() const { return state_->id; }

awaitable<Json> OutgoingRequest::reply() {
  std::shared_ptr<Response> response = co_await receive(state_->channel);
  if (response->error) throw_error_reply(*response->error);
  co_return response->result ? std::move(*response->result) : Json::object();
}

awaitable<void> OutgoingRequest::cancel(std::string reason) {
  {
    std::lock_guard lock(state_->outgoing->mutex);
    state_->outgoing->waiting.erase(state_->number);
  }
  const Json notice = make_notification(texts::method_cancelled, Json{{"requestId", state_->id}, {"reason", reason}});
  co_await state_->sink->send(notice);
}

ConnectionClosedError::ConnectionClosedError() : base::Error(std::string(texts::connection_closed)) {}

awaitable<std::unique_ptr<OutgoingRequest>> Peer::start_request(std::string method, Json params) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto state = std::make_shared<OutgoingRequest::State>();
  state->outgoing = outgoing_;
  state->sink = sink_;
  state->channel = std::make_shared<Channel>(executor, 1);
  {
    std::lock_guard lock(outgoing_->mutex);
    if (outgoing_->closed) throw ConnectionClosedError();
    state->number = outgoing_->next_id++;
    outgoing_->waiting.emplace(state->number, state->channel);
  }
  state->id = Json(state->number);
  auto request = std::make_unique<OutgoingRequest>(state);
  const Json message = make_request(state->id, method, std::move(params));
  co_await sink_->send(message);
  co_return std::move(request);
}

awaitable<Json> Peer::request(std::string method, Json params, OutgoingRequestOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::unique_ptr<OutgoingRequest> outgoing = co_await start_request(std::move(method), std::move(params));
  Json result;
  std::exception_ptr failure;
  bool tell_client = false;
  try {
    auto op = outgoing->reply();
    if (options.time_limit) {
      auto bounded = async::with_timeout(std::move(op), *options.time_limit);
      result = co_await std::move(bounded);
    } else {
      result = co_await std::move(op);
    }
  } catch (const std::exception& error) {
    failure = std::current_exception();
    tell_client = async::is_cancelled(error) || async::is_timeout(error);
  }
  if (failure) {
    if (tell_client) {
      Json notice = make_notification(texts::method_cancelled,
                                      Json{{"requestId", outgoing->id()}, {"reason", options.cancel_reason}});
      boost::asio::co_spawn(executor, send_cancel_notice(sink_, std::move(notice), options.cancel_notice_limit),
                            boost::asio::detached);
    }
    std::rethrow_exception(failure);
  }
  co_return result;
}

awaitable<Json> Peer::elicit(Json params, OutgoingRequestOptions options) {
  std::string method(texts::method_elicitation_create);
  co_return co_await request(std::move(method), std::move(params), std::move(options));
}

awaitable<void> Peer::notify(std::string method, Json params) {
  const Json message = make_notification(method, std::move(params));
  co_await sink_->send(message);
}

awaitable<void> Peer::notify_progress(Json token, std::uint64_t progress, std::optional<std::uint64_t> total,
                                      std::optional<std::string> message) {
  Json params{{"progressToken", std::move(token)}, {"progress", progress}};
  if (total) params["total"] = *total;
  if (message) params["message"] = std::move(*message);
  std::string method(texts::method_progress);
  co_await notify(std::move(method), std::move(params));
}

awaitable<void> Peer::notify_cancelled(Json request_id, std::string reason) {
  Json params{{"requestId", std::move(request_id)}, {"reason", std::move(reason)}};
  std::string method(texts::method_cancelled);
  co_await notify(std::move(method), std::move(params));
}

}  // namespace fernquill::mcp
