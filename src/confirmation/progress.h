#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/cancellation.h"

namespace fernquill::confirmation {

// One progress report of a tool call.
struct ProgressReport {
  std::uint64_t position = 0;
  std::optional<std::uint64_t> total;
  std::string message;
  bool immediate = false;

  friend bool operator==(const ProgressReport&, const ProgressReport&) = default;
};

namespace detail {
struct ProgressCell;
struct ReporterLife;
}  // namespace detail

struct ProgressChannel;

// The cheap, cloneable handle through which tool code reports progress.
// When every copy is gone the call's progress state counts as closed.
class ProgressReporter {
 public:
  ProgressReporter() = default;
  explicit operator bool() const noexcept { return cell_ != nullptr; }
  void reset() noexcept;

 private:
  friend ProgressChannel make_progress_state(boost::asio::any_io_executor executor);
  friend void mcp_progress_report(const ProgressReporter& reporter, std::uint64_t position,
                                  std::optional<std::uint64_t> total, std::string message, bool immediate);
  std::shared_ptr<detail::ProgressCell> cell_;
  std::shared_ptr<detail::ReporterLife> life_;
};

// The one reader of a call's progress state (the delivery task).
class ProgressReader {
 public:
  ProgressReader() = default;

  enum class Wake { changed, closed };
  // Waits until a report newer than the last one read is stored, or the
  // state is closed. Honours the awaiting coroutine's cancellation.
  boost::asio::awaitable<Wake> wait();
  // The latest report (nothing before the first), marking it as read.
  std::optional<ProgressReport> read();

 private:
  friend ProgressChannel make_progress_state(boost::asio::any_io_executor executor);
  std::shared_ptr<detail::ProgressCell> cell_;
  std::uint64_t seen_ = 0;
};

struct ProgressChannel {
  ProgressReporter reporter;
  ProgressReader reader;
};

// A progress state for one tool call that carries a progress token.
ProgressChannel make_progress_state(boost::asio::any_io_executor executor);

// Records one report; never blocks on the client and never fails. A report
// equal to the stored one (position not greater, same total, message and
// flag) is dropped; a lower position never moves the stored one back.
void mcp_progress_report(const ProgressReporter& reporter, std::uint64_t position, std::optional<std::uint64_t> total,
                         std::string message, bool immediate);

// Sends "notifications/progress" to the client; the MCP server implements it.
class ProgressPeer {
 public:
  virtual ~ProgressPeer() = default;
  // Throws on a failure of the transport.
  virtual boost::asio::awaitable<void> notify_progress(const nlohmann::json& token, std::uint64_t progress,
                                                       std::optional<std::uint64_t> total,
                                                       const std::string& message) = 0;
};

// At most one ordinary notification per this interval; immediate reports go
// out at once.
inline constexpr std::chrono::milliseconds progress_interval{250};

// Turns the latest progress state into notifications at a bounded rate;
// between two sends only the newest report survives. Ends when the call is
// cancelled, the state is closed (a report still waiting for its slot is
// not sent) or a send fails (logged at debug, "MCP progress delivery ended").
boost::asio::awaitable<void> progress_delivery_task(std::shared_ptr<ProgressPeer> peer, nlohmann::json token,
                                                    ProgressReader reader, async::CancellationToken cancellation);

}  // namespace fernquill::confirmation
