#include "ssh/connection/open_authenticated.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "async/timeout.h"

namespace fernquill::ssh {
namespace {

using base::Error;

std::string ms(std::chrono::milliseconds limit) { return std::to_string(limit.count()); }

asio::awaitable<OpenedTransport> direct_hop(TransportTarget target, const TransportContext& transport,
                                            ConnectPhase& phase) {
  auto connecting = connect_direct(target, transport, phase);
  std::shared_ptr<NativeSession> session = co_await std::move(connecting);
  co_return OpenedTransport{std::move(session), nullptr};
}

asio::awaitable<OpenedTransport> open_steps(const config::ServerConfig& record, const TransportOpener& open_transport,
                                            const TransportContext& transport,
                                            const AuthenticationContext& authentication, ConnectPhase& phase) {
  auto connecting = open_transport(phase);
  OpenedTransport opened = co_await std::move(connecting);
  std::shared_ptr<NativeSession> session = opened.session;

  phase = ConnectPhase::authentication;
  auto authenticating = asio::co_spawn(session->strand(), ssh_authenticate(*session, record, authentication),
                                       asio::use_awaitable);
  const bool finished = co_await async::within(std::move(authenticating), transport.limits.authentication);
  if (!finished) {
    throw Error("SSH authentication for " + record.name + " timed out after " +
                ms(transport.limits.authentication) + " ms");
  }
  co_return opened;
}

}  // namespace

TransportOpener direct_transport(const config::ServerConfig& record, const TransportContext& transport) {
  return [target = TransportTarget{record.name, record.host, record.port}, &transport](ConnectPhase& phase) {
    return direct_hop(target, transport, phase);
  };
}

asio::awaitable<OpenedTransport> ssh_open_authenticated(const config::ServerConfig& record,
                                                        const TransportOpener& open_transport,
                                                        const TransportContext& transport,
                                                        const AuthenticationContext& authentication) {
  const auto started = std::chrono::steady_clock::now();
  ConnectPhase phase = ConnectPhase::initialization;
  auto steps = open_steps(record, open_transport, transport, authentication, phase);
  auto opened = co_await async::within(std::move(steps), transport.limits.overall);
  if (!opened) {
    throw Error("native SSH connection to " + record.name + " timed out after " + ms(transport.limits.overall) +
                " ms during " + std::string(connection_phase_name(phase)));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::debug("fernquill::ssh::connection", "native SSH connection authenticated",
             {{"server", record.name}, {"elapsed_ms", elapsed.count()}});
  co_return std::move(*opened);
}

}  // namespace fernquill::ssh
