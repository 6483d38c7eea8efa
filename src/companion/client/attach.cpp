#include "companion/client/attach.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/errors.h"
#include "async/timeout.h"
#include "base/log.h"
#include "companion/ipc/line_reader.h"
#include "companion/ipc/ownership_lock.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto attach_deadline = std::chrono::seconds(2);

std::string_view sentence(CompanionAttachFailure::Kind kind) {
  using Kind = CompanionAttachFailure::Kind;
  switch (kind) {
    case Kind::no_owner:
      return "local companion has no active owner or published endpoint";
    case Kind::endpoint_changed:
      return "local companion endpoint changed before the handshake";
    case Kind::not_accepting:
      return "local companion owner is not accepting connections";
    case Kind::permission_denied:
      return "permission denied checking local companion ownership";
    case Kind::endpoint_invalid:
      return "cannot validate the private local companion endpoint";
    case Kind::owner_lock_unverified:
      return "cannot verify the local companion owner lock";
  }
  return "cannot verify the local companion owner lock";
}

bool permission_denied(const base::Error& error) {
  if (const auto code = error.os_error()) return *code == EACCES || *code == EPERM;
  return error.kind() == base::ErrorKind::permission_denied;
}

bool not_found(const base::Error& error) {
  if (const auto code = error.os_error()) return *code == ENOENT;
  return false;
}

CompanionAttachFailure attach_connect_failure(const boost::system::error_code& ec) {
  auto cause = base::Error::from_error_code(ec);
  const bool denied = ec == asio::error::access_denied || ec.value() == EPERM;
  return CompanionAttachFailure(denied ? CompanionAttachFailure::Kind::permission_denied
                                       : CompanionAttachFailure::Kind::not_accepting,
                                std::move(cause));
}

asio::awaitable<std::shared_ptr<mcp::ByteStream>> attach_rounds(CompanionPaths location,
                                                                std::optional<Endpoint> expected,
                                                                HandshakeOperation operation) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    companion_owner_require(location.daemon_lock);
    const Endpoint first = companion_endpoint_load(location.endpoint);
    if (expected && !same_endpoint(*expected, first)) {
      throw CompanionAttachFailure(CompanionAttachFailure::Kind::endpoint_changed);
    }
    tcp::socket socket(executor);
    const tcp::endpoint at(asio::ip::address_v4::loopback(), first.port);
    auto connect = socket.async_connect(at, asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(connect);
    if (ec) throw attach_connect_failure(ec);
    const Endpoint second = companion_endpoint_load(location.endpoint);
    companion_owner_require(location.daemon_lock);
    if (!same_endpoint(first, second)) {
      if (expected) throw CompanionAttachFailure(CompanionAttachFailure::Kind::endpoint_changed);
      continue;  // the daemon was replaced meanwhile: attach to the new one
    }
    boost::system::error_code option_error;
    socket.set_option(tcp::no_delay(true), option_error);
    if (option_error) throw base::Error::from_error_code(option_error);
    auto stream = std::make_shared<mcp::AsioSocketStream<tcp::socket>>(std::move(socket));
    Handshake handshake;
    handshake.token = first.token;
    handshake.operation = operation;
    auto write = handshake_write(*stream, std::move(handshake));
    co_await std::move(write);
    if (operation == HandshakeOperation::attach) {
      auto read = companion_handshake_read_line(*stream, kAnswerLineBudget);
      const std::string answer = co_await std::move(read);
      if (answer != "OK") throw base::Error("local companion refused attachment");
    }
    log::debug("fernquill::companion::client", "attached to companion owner",
               {{"client_pid", ::getpid()}, {"daemon_pid", first.pid}, {"instance_id", first.instance_id}});
    co_return stream;
  }
}

}  // namespace

CompanionAttachFailure::CompanionAttachFailure(Kind kind) : base::Error(std::string(sentence(kind))), kind_(kind) {}

CompanionAttachFailure::CompanionAttachFailure(Kind kind, base::Error cause)
    : base::Error(base::Error::wrap(std::string(sentence(kind)), std::move(cause))), kind_(kind) {}

bool CompanionAttachFailure::retryable() const noexcept {
  return kind_ == Kind::no_owner || kind_ == Kind::endpoint_changed || kind_ == Kind::not_accepting;
}

void companion_owner_require(const std::filesystem::path& daemon_lock) {
  OwnerProbe probe = OwnerProbe::not_owned;
  try {
    probe = open_companion_owner_lock(daemon_lock);
  } catch (base::Error& error) {
    const auto kind = permission_denied(error) ? CompanionAttachFailure::Kind::permission_denied
                                               : CompanionAttachFailure::Kind::owner_lock_unverified;
    throw CompanionAttachFailure(kind, std::move(error));
  }
  if (probe != OwnerProbe::owned) throw CompanionAttachFailure(CompanionAttachFailure::Kind::no_owner);
}

Endpoint companion_endpoint_load(const std::filesystem::path& endpoint_path) {
  try {
    return companion_endpoint_read(endpoint_path);
  } catch (base::Error& error) {
    auto kind = CompanionAttachFailure::Kind::endpoint_invalid;
    if (not_found(error)) kind = CompanionAttachFailure::Kind::no_owner;
    if (permission_denied(error)) kind = CompanionAttachFailure::Kind::permission_denied;
    throw CompanionAttachFailure(kind, std::move(error));
  }
}

bool same_endpoint(const Endpoint& a, const Endpoint& b) noexcept {
  bool devices_equal = a.device_root.has_value() == b.device_root.has_value();
  if (devices_equal && a.device_root) {
    devices_equal = std::filesystem::path(*a.device_root) == std::filesystem::path(*b.device_root);
  }
  const bool tokens_equal = token_equal(a.token, b.token);
  return a.pid == b.pid && a.port == b.port && a.instance_id == b.instance_id && devices_equal && tokens_equal;
}

asio::awaitable<std::shared_ptr<mcp::ByteStream>> companion_attach(CompanionPaths location,
                                                                   std::optional<Endpoint> expected,
                                                                   HandshakeOperation operation) {
  auto rounds = async::within(attach_rounds(std::move(location), std::move(expected), operation), attach_deadline);
  auto stream = co_await std::move(rounds);
  if (!stream) throw base::Error("local companion handshake timed out");
  co_return std::move(*stream);
}

}  // namespace fernquill::companion
