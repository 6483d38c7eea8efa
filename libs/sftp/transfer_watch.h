#pragma once

// The progress watch of one transfer: when it started, when it last made
// progress (source bytes taken into WRITE packets), how long it may go
// without progress and in total, and the metered transfer's control.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace fernquill::sftp {

// What a metered transfer is charged to and cancelled by.
class TransferControl {
 public:
  virtual ~TransferControl() = default;
  // Charges `bytes` before they are sent (traffic reservation, rate limit,
  // progress report); throws base::Error with the refusal.
  virtual boost::asio::awaitable<void> charge(std::uint64_t bytes) = 0;
  // Completes when the transfer is cancelled.
  virtual boost::asio::awaitable<void> cancelled() = 0;

  std::atomic<bool> abandoned{false};
};

struct TransferWatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> last_progress_ms{0};
  std::chrono::milliseconds idle_limit{120000};
  std::optional<std::chrono::milliseconds> total_limit;
  std::shared_ptr<TransferControl> control;

  // Sets last_progress_ms to the time elapsed since start (0 if earlier).
  void stamp() {
    const auto now = std::chrono::steady_clock::now();
    last_progress_ms.store(now < start ? 0
                                       : static_cast<std::uint64_t>(
                                             std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()));
  }
};

}  // namespace fernquill::sftp
