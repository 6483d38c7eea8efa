#pragma once

// The access check that runs immediately before a new SSH connection is
// opened (by the opener, by the pool when it must open one, and by a scoped
// session's connect). Refused connections are never opened.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace fernquill::ssh {

struct SshRuntime;
class CallerAccessCell;
class DeviceAccessGate;
class RouteRuntimeCell;

// What the check reads, held apart from the runtime so that a pool can keep
// them without holding the runtime (which holds the pool).
struct AccessCheckHandles {
  std::shared_ptr<const CallerAccessCell> caller;
  std::shared_ptr<const DeviceAccessGate> gate;
  std::shared_ptr<RouteRuntimeCell> routes;
};

AccessCheckHandles access_check_handles(const SshRuntime& runtime);

// `target` is the text the connection is opened for: a catalog server name
// or a route address (the target's `name`). Throws base::Error with the
// refusal: the caller cell's, the device gate's (for the server behind a
// route address), or "this device's lease expired; no connection is opened
// until the center renews it". Waits for nothing but the route runtime's
// read lock, and only while the gate is restricted.
boost::asio::awaitable<void> caller_access_check(const SshRuntime& runtime, std::string target);
boost::asio::awaitable<void> caller_access_check(AccessCheckHandles handles, std::string target);

}  // namespace fernquill::ssh
