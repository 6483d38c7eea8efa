#include "ssh/connection/transport_connect.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "async/timeout.h"
#include "ssh/host_key/host_key_check.h"
#include "ssh/host_key/host_key_error.h"

namespace fernquill::ssh {
namespace {

using asio::ip::tcp;
using base::Error;

constexpr std::string_view kLogTarget = "fernquill::ssh::connection";

std::string ms(std::chrono::milliseconds limit) { return std::to_string(limit.count()); }

asio::awaitable<std::vector<tcp::endpoint>> resolve(const TransportTarget& target, const TransportContext& context) {
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(target.host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, target.port)};

  std::optional<std::vector<tcp::endpoint>> found;
  try {
    found = co_await async::within(context.resolve(target.host, target.port), context.limits.dns);
  } catch (Error& error) {
    throw Error::wrap("DNS resolution for " + target.name + " failed", std::move(error));
  } catch (const boost::system::system_error& error) {
    throw Error::wrap("DNS resolution for " + target.name + " failed", Error(error.code().message()));
  }
  if (!found) throw Error("DNS for " + target.name + " timed out after " + ms(context.limits.dns) + " ms");
  if (found->empty()) throw Error("DNS for " + target.name + " returned no addresses");
  co_return std::move(*found);
}

struct AttemptOutcome {
  std::optional<tcp::socket> socket;
  bool deadline_passed = false;
  boost::system::error_code error;
};

// One attempt over every address, in order. Each address gets a fair share of
// what is left of the attempt, so a dead first address cannot use it all up
// and keep a reachable later address from being tried.
asio::awaitable<AttemptOutcome> tcp_attempt(const std::vector<tcp::endpoint>& addresses,
                                            std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  AttemptOutcome outcome;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    const auto share = left / static_cast<long>(addresses.size() - i);
    tcp::socket socket(executor);
    auto connect = [&]() -> asio::awaitable<boost::system::error_code> {
      boost::system::error_code ec;
      co_await socket.async_connect(addresses[i], asio::redirect_error(asio::use_awaitable, ec));
      co_return ec;
    };
    const auto result = co_await async::within(connect(), share);
    if (!result) {
      outcome.deadline_passed = true;
      outcome.error = asio::error::timed_out;
      continue;
    }
    if (!*result) {
      outcome.socket = std::move(socket);
      co_return outcome;
    }
    outcome.deadline_passed = false;
    outcome.error = *result;
  }
  if (std::chrono::steady_clock::now() >= deadline) outcome.deadline_passed = true;
  co_return outcome;
}

bool retried_kind(const boost::system::error_code& ec) {
  return ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::timed_out || ec == asio::error::interrupted;
}

void retry_warning(const TransportTarget& target, int attempt) {
  log::warn(kLogTarget, "pre-authentication TCP connect failed; no remote operation was sent",
            {{"server", target.name}, {"attempt", attempt}});
}

asio::awaitable<tcp::socket> tcp_connect(const TransportTarget& target, const std::vector<tcp::endpoint>& addresses,
                                         const TransportContext& context) {
  std::string failure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    AttemptOutcome outcome = co_await tcp_attempt(addresses, context.limits.tcp_attempt);
    if (outcome.socket) co_return std::move(*outcome.socket);
    if (outcome.deadline_passed) {
      failure = "TCP connect exceeded " + ms(context.limits.tcp_attempt) + " ms";
      retry_warning(target, attempt);
      continue;
    }
    if (attempt == 1 && retried_kind(outcome.error)) {
      failure = outcome.error.message();
      retry_warning(target, attempt);
      continue;
    }
    throw Error::wrap("TCP connection for " + target.name + " failed before SSH authentication",
                      Error::from_error_code(outcome.error));
  }
  throw Error("TCP connection for " + target.name + " failed after two pre-authentication attempts: " + failure);
}

asio::awaitable<void> handshake_and_judge(std::shared_ptr<NativeSession> session, const TransportContext& context) {
  co_await session->handshake();
  if (context.check_host_key) co_await context.check_host_key(*session);
}

}  // namespace

namespace {

asio::awaitable<void> judge_host_key(HostKeyPolicy policy, NativeSession& session) {
  HostPublicKey presented = server_host_key(session.handle());
  // Built in one statement and awaited in the next: the arguments are gone
  // before the first suspension (GCC 12 mishandles temporaries across it).
  auto decision_pending = check_server_host_key(std::move(policy), std::move(presented));
  const HostKeyDecision decision = co_await std::move(decision_pending);
  if (decision != HostKeyDecision::accept) throw Error("the server's host key was refused");
}

}  // namespace

HostKeyCheck host_key_check_for(HostKeyPolicy policy) {
  return [policy = std::move(policy)](NativeSession& session) { return judge_host_key(policy, session); };
}

asio::awaitable<std::shared_ptr<NativeSession>> handshake_over(int fd, const TransportTarget& target,
                                                               const TransportContext& context, ConnectPhase& phase) {
  phase = ConnectPhase::ssh_handshake;
  auto session = NativeSession::create(co_await asio::this_coro::executor);
  ssh_options_set(session->handle(), SSH_OPTIONS_HOST, target.host.c_str());
  apply_client_settings(session->handle(), context.settings);
  session->attach_socket(fd);
  bool finished = false;
  try {
    finished = co_await async::within(
        asio::co_spawn(session->strand(), handshake_and_judge(session, context), asio::use_awaitable),
        context.limits.handshake);
  } catch (const HostKeyError&) {
    throw;
  } catch (Error& error) {
    throw Error::wrap("SSH handshake for " + target.name + " failed", std::move(error));
  }
  if (!finished) throw Error("SSH handshake for " + target.name + " timed out after " + ms(context.limits.handshake) + " ms");
  co_return session;
}

asio::awaitable<std::shared_ptr<NativeSession>> connect_direct(const TransportTarget& target,
                                                               const TransportContext& context, ConnectPhase& phase) {
  phase = ConnectPhase::dns;
  const auto addresses = co_await resolve(target, context);
  phase = ConnectPhase::tcp_connect;
  tcp::socket socket = co_await tcp_connect(target, addresses, context);
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) throw Error::from_error_code(ec);
  // libssh takes the descriptor over from here on.
  const int fd = socket.release();
  co_return co_await handshake_over(fd, target, context, phase);
}

}  // namespace fernquill::ssh
