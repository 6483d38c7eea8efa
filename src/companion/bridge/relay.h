#pragma once

// The stdio bridge's relay: it owns the MCP client's standard input and
// output, keeps at most one connection (the backend) to the profile's
// companion daemon and passes JSON-RPC lines between the two, byte for byte.
// It answers by itself only where a relay must: lines it cannot read,
// requests it cannot deliver, and every request whose outcome became unknown
// because the companion connection ended (it never sends a request again).
// On a new connection it restores the client's MCP initialization, and it
// moves to the companion of a newly activated release while the client stays
// connected.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "companion/bridge/activation_gate.h"
#include "companion/client/companion_program.h"
#include "mcp/byte_stream.h"

namespace fernquill::companion {

// What the relay needs from the companion side of the profile. The stdio
// launch uses the real one (companion client, release pointer, activation
// lock); tests put a loopback daemon of their own behind it.
class BridgeCompanionAccess {
 public:
  virtual ~BridgeCompanionAccess() = default;

  // The stamp of the profile's "active.json" now; nothing when it cannot be
  // examined.
  virtual std::optional<ReleaseStamp> release_stamp() = 0;

  // The program of the active release, with the stamp taken just before it
  // was looked up.
  virtual boost::asio::awaitable<CompanionProgram> resolve_program() = 0;

  // A connection to the companion of `program` that has passed the "attach"
  // handshake, starting the daemon when needed.
  virtual boost::asio::awaitable<std::shared_ptr<mcp::ByteStream>> connect(CompanionProgram program) = 0;

  // The waiting gate for a tool call (see activation_gate_enter).
  virtual boost::asio::awaitable<GateResult> enter_gate(std::string operation) = 0;

  // The non-waiting shared hold (see activation_gate_try_shared).
  virtual std::optional<ActivationHold> try_activation_hold() = 0;
};

struct BridgeRelayOptions {
  // The longest line taken from either side. A longer client line is
  // skipped and answered as an invalid message; a longer companion line
  // ends the companion connection (so no request waits for an answer that
  // cannot be passed on).
  std::size_t max_line_bytes = 32 * 1024 * 1024;
  std::size_t max_outstanding = 256;
  std::chrono::milliseconds tick = std::chrono::seconds(1);
  std::chrono::milliseconds recovery_timeout = std::chrono::seconds(5);
  std::chrono::seconds cancel_expiry = std::chrono::seconds(10);
  // Times cancellations; the timer itself runs on real time.
  std::shared_ptr<const base::Clock> clock = base::Clock::system();
};

// Why the relay ended normally.
enum class BridgeEnd {
  stdin_closed,
};

// Runs the relay until client input ends (normally) or it fails: a failed
// write to the client's output, or a failure of the timer's gate probe or
// release check. The streams are read and written from the calling
// coroutine's strand; `client_in` is read line by line (at most 16 lines
// queued), `client_out` receives only whole lines. Cancelling the caller
// ends the relay, releasing the backend and every hold.
boost::asio::awaitable<BridgeEnd> companion_bridge_relay(std::shared_ptr<mcp::ByteStream> client_in,
                                                         std::shared_ptr<mcp::ByteStream> client_out,
                                                         std::shared_ptr<BridgeCompanionAccess> access,
                                                         BridgeRelayOptions options);

}  // namespace fernquill::companion
