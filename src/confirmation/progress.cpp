#include "confirmation/progress.h"

#include <mutex>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/errors.h"
#include "async/timeout.h"
#include "base/error.h"
#include "base/log.h"

namespace fernquill::confirmation {
namespace detail {

using WakeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A latest-value cell: many writers, one reader. The wake channel holds at
// most one pending wake-up, so a change made between the reader's check and
// its wait is never missed.
struct ProgressCell {
  explicit ProgressCell(boost::asio::any_io_executor executor) : wake(std::move(executor), 1) {}

  void notify() { (void)wake.try_send(boost::system::error_code{}); }

  std::mutex mutex;
  std::optional<ProgressReport> report;
  std::uint64_t version = 0;
  bool closed = false;
  WakeChannel wake;
};

struct ReporterLife {
  explicit ReporterLife(std::shared_ptr<ProgressCell> c) : cell(std::move(c)) {}
  ~ReporterLife() {
    {
      std::lock_guard lock(cell->mutex);
      cell->closed = true;
    }
    cell->notify();
  }
  ReporterLife(const ReporterLife&) = delete;
  ReporterLife& operator=(const ReporterLife&) = delete;
  std::shared_ptr<ProgressCell> cell;
};

}  // namespace detail

namespace {

constexpr std::string_view log_target = "fernquill::confirmation";

using SteadyClock = std::chrono::steady_clock;

}  // namespace

void ProgressReporter::reset() noexcept {
  life_.reset();
  cell_.reset();
}

ProgressChannel make_progress_state(boost::asio::any_io_executor executor) {
  auto cell = std::make_shared<detail::ProgressCell>(std::move(executor));
  ProgressChannel channel;
  channel.reporter.cell_ = cell;
  channel.reporter.life_ = std::make_shared<detail::ReporterLife>(cell);
  channel.reader.cell_ = cell;
  return channel;
}

void mcp_progress_report(const ProgressReporter& reporter, std::uint64_t position, std::optional<std::uint64_t> total,
                         std::string message, bool immediate) {
  auto& cell = reporter.cell_;
  if (!cell) return;
  {
    std::lock_guard lock(cell->mutex);
    if (cell->report) {
      auto& stored = *cell->report;
      if (position <= stored.position && immediate == stored.immediate && total == stored.total &&
          message == stored.message) {
        return;
      }
      stored.position = std::max(stored.position, position);
      stored.total = total;
      stored.message = std::move(message);
      stored.immediate = immediate;
    } else {
      cell->report = ProgressReport{position, total, std::move(message), immediate};
    }
    ++cell->version;
  }
  cell->notify();
}

boost::asio::awaitable<ProgressReader::Wake> ProgressReader::wait() {
  auto cell = cell_;
  while (true) {
    {
      std::lock_guard lock(cell->mutex);
      if (cell->version > seen_) co_return Wake::changed;
      if (cell->closed) co_return Wake::closed;
    }
    co_await cell->wake.async_receive(boost::asio::use_awaitable);
  }
}

std::optional<ProgressReport> ProgressReader::read() {
  std::lock_guard lock(cell_->mutex);
  seen_ = cell_->version;
  return cell_->report;
}

boost::asio::awaitable<void> progress_delivery_task(std::shared_ptr<ProgressPeer> peer, nlohmann::json token,
                                                    ProgressReader reader, async::CancellationToken cancellation) {
  std::optional<SteadyClock::time_point> last_send;
  while (true) {
    if (cancellation.is_cancelled()) co_return;
    bool ended = false;
    ProgressReader::Wake wake = ProgressReader::Wake::closed;
    try {
      wake = co_await async::with_cancellation(reader.wait(), cancellation);
    } catch (const std::exception& e) {
      if (!async::is_cancelled(e)) throw;
      ended = true;
    }
    if (ended || cancellation.is_cancelled() || wake == ProgressReader::Wake::closed) co_return;
    std::optional<ProgressReport> pending = reader.read();
    if (!pending) continue;

    // Hold an ordinary report until its slot; newer reports replace it.
    while (true) {
      const auto now = SteadyClock::now();
      if (pending->immediate || !last_send || now - *last_send >= progress_interval) break;
      const auto deadline = std::max(*last_send, now) + progress_interval;
      bool slot_reached = false;
      try {
        wake = co_await async::with_cancellation(async::with_timeout(reader.wait(), deadline - now), cancellation);
      } catch (const std::exception& e) {
        if (async::is_timeout(e)) {
          slot_reached = true;
        } else if (async::is_cancelled(e)) {
          ended = true;
        } else {
          throw;
        }
      }
      if (ended || cancellation.is_cancelled()) co_return;
      if (slot_reached) break;
      if (wake == ProgressReader::Wake::closed) co_return;
      if (auto newer = reader.read()) pending = std::move(newer);
    }

    std::optional<std::string> failure;
    try {
      co_await async::with_cancellation(peer->notify_progress(token, pending->position, pending->total, pending->message),
                                        cancellation);
    } catch (const base::Error& e) {
      if (async::is_cancelled(e)) co_return;
      failure = e.full();
    } catch (const std::exception& e) {
      if (async::is_cancelled(e)) co_return;
      failure = e.what();
    }
    if (failure) {
      log::debug(log_target, "MCP progress delivery ended", {{"error", *failure}});
      co_return;
    }
    last_send = SteadyClock::now();
  }
}

}  // namespace fernquill::confirmation
