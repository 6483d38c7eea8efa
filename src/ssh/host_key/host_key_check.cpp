#include "ssh/host_key/host_key_check.h"

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"
#include "ssh/host_key/host_key_error.h"
#include "ssh/host_key/known_hosts.h"
#include "ssh/host_key/known_hosts_locking.h"

namespace fernquill::ssh {

using base::Error;

namespace {

constexpr std::string_view log_target = "fernquill::ssh";

std::string changed_at(std::size_t line) { return fmt::format("The server key changed at line {}", line); }

HostKeyDecision judge_known_hosts_locked(const KnownHostsSource& source, std::string_view host, std::uint16_t port,
                                         const HostPublicKey& presented) {
  const auto refuse = [&](std::string_view cause) {
    return HostKeyError::known_hosts_file(host, port, presented.fingerprint(), source.path, cause);
  };
  std::vector<KnownHostsEntry> entries;
  try {
    entries = known_hosts_read(source.path, host, port);
  } catch (const Error& error) {
    throw refuse(error.full());
  }
  for (const auto& entry : entries) {
    if (entry.revoked && entry.key == presented) throw refuse(changed_at(entry.line));
  }
  bool matched = false;
  for (const auto& entry : entries) {
    if (entry.revoked || entry.key.algorithm != presented.algorithm) continue;
    if (entry.key != presented) throw refuse(changed_at(entry.line));
    matched = true;
  }
  if (matched) return HostKeyDecision::accept;
  if (!entries.empty()) throw refuse(changed_at(entries.front().line));

  known_hosts_append(source.path, host, port, presented);
  log::warn(log_target, "learned the SSH host key of a host seen for the first time",
            {{"host", host}, {"port", port}, {"fingerprint", presented.fingerprint()}, {"path", source.path.string()}});
  return HostKeyDecision::accept;
}

boost::asio::awaitable<HostKeyDecision> check_store(const StoreSource& source, const HostPublicKey& presented) {
  if (!source.store) throw std::logic_error("a host key store source without a store");
  HostKeyStore& store = *source.store;
  const auto lookup = store.lookup(source.name, presented);
  if (lookup.recorded) co_return HostKeyDecision::accept;

  std::string line;
  std::string fingerprint;
  try {
    line = presented.openssh_line();
    fingerprint = presented.fingerprint();
  } catch (Error& error) {
    throw Error::wrap("encoding the presented SSH host key", std::move(error));
  }

  const auto judge = store.judge();
  if (!judge) {
    if (lookup.mismatch) throw HostKeyError::mismatch(source.name);
    throw HostKeyError::unregistered(source.name, fingerprint);
  }

  std::string failure;
  HostKeyVerdict verdict = HostKeyVerdict::pending;
  // The observation and the awaitable are named locals: GCC 12 mishandles
  // temporaries that live across a co_await.
  HostKeyObservation observation{source.name, line, fingerprint, lookup.mismatch};
  try {
    auto answer = judge->judge_host_key(std::move(observation));
    verdict = co_await std::move(answer);
  } catch (const Error& error) {
    failure = error.full();
  } catch (const boost::system::system_error& error) {
    // A cancelled opening stays a cancellation, not a report failure.
    if (error.code() == boost::asio::error::operation_aborted) throw;
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) throw HostKeyError::unreported(source.name, fingerprint, failure);

  switch (verdict) {
    case HostKeyVerdict::verified:
      store.add_key(source.name, presented);
      co_return HostKeyDecision::accept;
    case HostKeyVerdict::pending:
      throw HostKeyError::pending(source.name, fingerprint);
    case HostKeyVerdict::mismatch:
      break;
  }
  throw HostKeyError::mismatch(source.name);
}

}  // namespace

HostKeyDecision check_known_hosts_host_key(const KnownHostsSource& source, std::string_view host, std::uint16_t port,
                                           const HostPublicKey& presented) {
  return with_known_hosts_locked(source, [&] { return judge_known_hosts_locked(source, host, port, presented); });
}

boost::asio::awaitable<HostKeyDecision> check_server_host_key(HostKeyPolicy policy, HostPublicKey presented) {
  if (presented.certificate) co_return HostKeyDecision::refuse;

  if (policy.pinned_key) {
    const HostPublicKey pinned = parse_openssh_public_key(*policy.pinned_key);
    co_return pinned == presented ? HostKeyDecision::accept : HostKeyDecision::refuse;
  }

  if (const auto* store = std::get_if<StoreSource>(&policy.source)) {
    auto decision = check_store(*store, presented);
    co_return co_await std::move(decision);
  }
  co_return check_known_hosts_host_key(std::get<KnownHostsSource>(policy.source), policy.host, policy.port,
                                       presented);
}

}  // namespace fernquill::ssh
