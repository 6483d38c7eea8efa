#include "mcp/server_session.h"

#include <utility>
#include <vector>

#include "async/errors.h"
#include "base/log.h"
#include "mcp/protocol_texts.h"
#include "mcp/protocol_version.h"

namespace fernquill::mcp {

using boost::asio::awaitable;

namespace {

awaitable<std::optional<Json>> nothing() { co_return std::nullopt; }

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

ServerSession::ServerSession(std::shared_ptr<ServerHandler> handler)
    : handler_(std::move(handler)), outgoing_(Peer::make_outgoing()) {}

ServerSession::~ServerSession() { close(); }

void ServerSession::close() {
  std::vector<async::CancellationSource> cancel;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [serial, entry] : in_flight_) cancel.push_back(entry.source);
  }
  for (auto& source : cancel) source.cancel();
  Peer::close(*outgoing_);
}

bool ServerSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<std::string> ServerSession::negotiated_version() const {
  std::lock_guard lock(mutex_);
  if (!init_.done) return std::nullopt;
  return init_.version;
}

std::size_t ServerSession::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_.size();
}

std::size_t ServerSession::awaiting_replies() const { return Peer::waiting(*outgoing_); }

awaitable<std::optional<Json>> ServerSession::handle(Message message, std::shared_ptr<MessageSink> outbound,
                                                     Extensions extensions) {
  if (auto* request = std::get_if<Request>(&message)) {
    async::CancellationSource source;
    std::uint64_t serial = 0;
    {
      std::lock_guard lock(mutex_);
      serial = next_serial_++;
      in_flight_.emplace(serial, InFlight{request->id.dump(), source});
      if (closed_) source.cancel();
    }
    return run_request(shared_from_this(), std::move(*request), serial, source, std::move(outbound),
                       std::move(extensions));
  }
  if (auto* notification = std::get_if<Notification>(&message)) {
    take_notification(*notification);
  } else {
    Peer::deliver_reply(*outgoing_, std::get<Response>(message));
  }
  return nothing();
}

void ServerSession::cancel(const Json& id) {
  const std::string key = id.dump();
  std::vector<async::CancellationSource> cancel;
  {
    std::lock_guard lock(mutex_);
    for (auto& [serial, entry] : in_flight_) {
      if (entry.key == key) cancel.push_back(entry.source);
    }
  }
  for (auto& source : cancel) source.cancel();
}

void ServerSession::take_notification(const Notification& notification) {
  if (notification.method == texts::method_cancelled) {
    if (const Json* id = member(notification.params, "requestId")) cancel(*id);
  }
  // notifications/initialized and every other notification need no action.
}

void ServerSession::finish_request(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  in_flight_.erase(serial);
}

awaitable<std::optional<Json>> ServerSession::run_request(std::shared_ptr<ServerSession> self, Request request,
                                                          std::uint64_t serial, async::CancellationSource source,
                                                          std::shared_ptr<MessageSink> outbound,
                                                          Extensions extensions) {
  struct Finish {
    ServerSession* session;
    std::uint64_t serial;
    ~Finish() { session->finish_request(serial); }
  } finish{self.get(), serial};

  const Json id = request.id;
  RequestContext context;
  context.id = request.id;
  context.method = request.method;
  if (const Json* meta = member(request.params, "_meta"); meta != nullptr && meta->is_object()) context.meta = *meta;
  context.peer = std::make_shared<Peer>(self->outgoing_, outbound);
  context.cancellation = source.token();
  context.extensions = std::move(extensions);

  std::optional<McpError> failure;
  Json result;
  try {
    auto op = dispatch(self, std::move(request), std::move(context));
    auto guarded = async::with_cancellation(std::move(op), source.token());
    result = co_await std::move(guarded);
  } catch (const McpError& error) {
    failure.emplace(error);
  } catch (const std::exception& error) {
    if (!source.is_cancelled()) {
      log::debug(texts::log_target, texts::log_request_failed, {{"error", std::string(error.what())}});
      failure.emplace(texts::code_internal_error, std::string(error.what()));
    }
  }
  if (source.is_cancelled()) co_return std::nullopt;
  if (failure) co_return make_error(id, *failure);
  co_return make_result(id, std::move(result));
}

awaitable<Json> ServerSession::dispatch(std::shared_ptr<ServerSession> self, Request request, RequestContext context) {
  const std::string& method = request.method;
  if (method == texts::method_initialize) {
    const Json* requested = member(request.params, "protocolVersion");
    if (requested == nullptr || !requested->is_string()) {
      throw McpError(texts::code_invalid_params, std::string(texts::invalid_params));
    }
    const std::string version = version_negotiate(requested->get_ref<const std::string&>());
    {
      std::lock_guard lock(self->mutex_);
      self->init_.done = true;
      self->init_.version = version;
      const Json* capabilities = member(request.params, "capabilities");
      self->init_.capabilities = capabilities ? std::optional<Json>(*capabilities) : std::nullopt;
      const Json* info = member(request.params, "clientInfo");
      self->init_.client_info = info ? std::optional<Json>(*info) : std::nullopt;
    }
    Json result = self->handler_->server_info();
    result["protocolVersion"] = version;
    co_return result;
  }

  request_meta_check(method, context.meta);
  {
    std::lock_guard lock(self->mutex_);
    if (self->init_.done) {
      context.protocol_version = self->init_.version;
      context.client_capabilities = self->init_.capabilities;
      context.client_info = self->init_.client_info;
    }
  }
  if (const Json* version = member(context.meta, texts::meta_protocol_version); version && version->is_string()) {
    context.protocol_version = version->get<std::string>();
  }
  if (const Json* capabilities = member(context.meta, texts::meta_client_capabilities); capabilities) {
    context.client_capabilities = *capabilities;
  }
  if (const Json* info = member(context.meta, texts::meta_client_info); info) context.client_info = *info;
  const bool new_protocol = context.protocol_version && version_has_input_required(*context.protocol_version);

  if (method == texts::method_ping) {
    if (new_protocol) throw method_not_found(method);
    co_return Json::object();
  }
  if (method == texts::method_discover) {
    Json result = self->handler_->server_info();
    result["protocolVersion"] = *context.protocol_version;
    result["supportedVersions"] = supported_versions_json();
    co_return result;
  }
  Json params = request.params.is_null() ? Json::object() : std::move(request.params);
  if (method == texts::method_tools_list) {
    co_return co_await self->handler_->list_tools(std::move(params), std::move(context));
  }
  if (method == texts::method_tools_call) {
    if (!params.is_object()) throw McpError(texts::code_invalid_params, std::string(texts::invalid_params));
    ToolCallOutcome outcome = co_await self->handler_->call_tool(std::move(params), std::move(context));
    if (auto* finished = std::get_if<CallToolResult>(&outcome)) {
      Json result = finished->to_json();
      if (new_protocol) result["resultType"] = texts::result_type_complete;
      co_return result;
    }
    if (!new_protocol) {
      throw McpError(texts::code_invalid_request, std::string(texts::input_required_needs_version));
    }
    co_return std::get<InputRequiredResult>(outcome).to_json();
  }
  throw method_not_found(method);
}

}  // namespace fernquill::mcp
