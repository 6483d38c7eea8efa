#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/mutex.h"
#include "base/clock.h"

namespace fernquill::output_store {

// Stored files are pruned when older than 7 days or while all of them
// together exceed 1 GiB.
inline constexpr std::uint64_t stored_output_budget = 1'073'741'824;
inline constexpr std::chrono::seconds stored_output_max_age{604'800};

struct PruneResult {
  // Sizes of the listed files that are still being written.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> active_sizes;
  std::uint64_t total = 0;
  // When the oldest remaining file reaches its maximum age.
  std::optional<base::Clock::wall_time> next_expiry;
};

// Lists the outputs directory and deletes stored files, oldest first, that
// are too old or while the total is over budget. Files in `active` are
// counted but never deleted; entries that are not stored files (by name and
// type) are neither counted nor touched; failed deletions are ignored. One
// blocking call. Throws "listing stored command output" over the cause.
PruneResult output_store_prune(const std::filesystem::path& dir, const std::set<std::filesystem::path>& active,
                               base::Clock::wall_time now);

// Whether a directory entry's name is that of a stored file: at least 11
// bytes of valid UTF-8 ending "-stdout.log" or "-stderr.log".
bool is_stored_output_name(const std::string& name);

// The process's account of what the outputs directory holds, exact as of
// the last prune. Guarded by one asynchronous mutex, held across a prune.
class OutputIndex {
 public:
  explicit OutputIndex(std::shared_ptr<const base::Clock> clock);

  // Prunes when the index is unloaded, over budget or past its next expiry,
  // then records `file` as being written.
  boost::asio::awaitable<void> admit(const std::filesystem::path& dir, const std::filesystem::path& file);
  // Records the final size of a file that stopped being written (0 takes
  // back an admitted path whose file was never created).
  boost::asio::awaitable<void> settle(const std::filesystem::path& file, std::uint64_t final_size);
  // Lowers the total after a stored file was deleted.
  boost::asio::awaitable<void> lower_total(std::uint64_t bytes);
  // The same without waiting for the lock, for code that cannot wait (a
  // destructor); applied at the next operation.
  void note_removed(std::uint64_t bytes) noexcept;

  struct Snapshot {
    bool loaded = false;
    std::uint64_t total = 0;
    std::optional<base::Clock::wall_time> next_expiry;
    std::map<std::filesystem::path, std::uint64_t> active;
  };
  boost::asio::awaitable<Snapshot> snapshot();

 private:
  void fold_removed();

  std::shared_ptr<const base::Clock> clock_;
  async::AsyncMutex mutex_;
  bool loaded_ = false;
  std::uint64_t total_ = 0;
  std::optional<base::Clock::wall_time> next_expiry_;
  std::map<std::filesystem::path, std::uint64_t> active_;
  std::atomic<std::uint64_t> removed_{0};
};

}  // namespace fernquill::output_store
