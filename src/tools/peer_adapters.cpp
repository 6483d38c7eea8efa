#include "tools/peer_adapters.h"

#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "confirmation/elicit_result.h"
#include "mcp/protocol_texts.h"

namespace fernquill::tools {
namespace {

class PeerElicitationRequest final : public confirmation::ElicitationRequest {
 public:
  explicit PeerElicitationRequest(std::unique_ptr<mcp::OutgoingRequest> request) : request_(std::move(request)) {}

  boost::asio::awaitable<confirmation::ElicitReply> reply() override {
    confirmation::ElicitReply answer;
    nlohmann::json result;
    try {
      auto op = request_->reply();
      result = co_await std::move(op);
    } catch (const mcp::ConnectionClosedError&) {
      answer.kind = confirmation::ElicitReply::Kind::closed;
      co_return answer;
    }
    if (auto parsed = confirmation::elicit_result_from_json(result)) {
      answer.kind = confirmation::ElicitReply::Kind::result;
      answer.result = std::move(*parsed);
    } else {
      answer.kind = confirmation::ElicitReply::Kind::not_elicit;
    }
    co_return answer;
  }

  boost::asio::awaitable<void> cancel(std::string reason) override {
    auto op = request_->cancel(std::move(reason));
    co_await std::move(op);
  }

 private:
  std::unique_ptr<mcp::OutgoingRequest> request_;
};

class PeerElicitor final : public confirmation::Elicitor {
 public:
  explicit PeerElicitor(std::shared_ptr<mcp::Peer> peer) : peer_(std::move(peer)) {}

  boost::asio::awaitable<std::unique_ptr<confirmation::ElicitationRequest>> send_elicitation(
      std::string message, nlohmann::json requested_schema) override {
    nlohmann::json params{{"message", std::move(message)}, {"requestedSchema", std::move(requested_schema)}};
    std::string method(mcp::texts::method_elicitation_create);
    auto op = peer_->start_request(std::move(method), std::move(params));
    std::unique_ptr<mcp::OutgoingRequest> request = co_await std::move(op);
    std::unique_ptr<confirmation::ElicitationRequest> wrapped =
        std::make_unique<PeerElicitationRequest>(std::move(request));
    co_return wrapped;
  }

 private:
  std::shared_ptr<mcp::Peer> peer_;
};

class PeerProgress final : public confirmation::ProgressPeer {
 public:
  explicit PeerProgress(std::shared_ptr<mcp::Peer> peer) : peer_(std::move(peer)) {}

  boost::asio::awaitable<void> notify_progress(const nlohmann::json& token, std::uint64_t progress,
                                               std::optional<std::uint64_t> total,
                                               const std::string& message) override {
    nlohmann::json token_copy = token;
    std::optional<std::string> text;
    if (!message.empty()) text = message;
    auto op = peer_->notify_progress(std::move(token_copy), progress, total, std::move(text));
    co_await std::move(op);
  }

 private:
  std::shared_ptr<mcp::Peer> peer_;
};

}  // namespace

std::shared_ptr<confirmation::Elicitor> peer_elicitor(std::shared_ptr<mcp::Peer> peer) {
  if (!peer) return nullptr;
  return std::make_shared<PeerElicitor>(std::move(peer));
}

std::shared_ptr<confirmation::ProgressPeer> peer_progress(std::shared_ptr<mcp::Peer> peer) {
  if (!peer) return nullptr;
  return std::make_shared<PeerProgress>(std::move(peer));
}

boost::asio::awaitable<confirmation::ProgressReporter> progress_forwarder_start(std::shared_ptr<mcp::Peer> peer,
                                                                               nlohmann::json token,
                                                                               async::CancellationToken cancellation) {
  auto executor = co_await boost::asio::this_coro::executor;
  confirmation::ProgressChannel channel = confirmation::make_progress_state(executor);
  if (peer) {
    auto task = confirmation::progress_delivery_task(peer_progress(std::move(peer)), std::move(token),
                                                     std::move(channel.reader), std::move(cancellation));
    boost::asio::co_spawn(executor, std::move(task), boost::asio::detached);
  }
  co_return channel.reporter;
}

}  // namespace fernquill::tools
