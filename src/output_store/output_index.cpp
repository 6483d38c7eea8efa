#include "output_store/output_index.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "output_store/blocking.h"

namespace fernquill::output_store {
namespace fs = std::filesystem;

namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

base::Clock::wall_time modified_at(const struct stat& st) {
  using namespace std::chrono;
  return base::Clock::wall_time(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                                      nanoseconds(st.st_mtim.tv_nsec)));
}

struct Candidate {
  base::Clock::wall_time modified;
  std::uint64_t size;
  fs::path path;
};

}  // namespace

bool is_stored_output_name(const std::string& name) {
  if (name.size() < 11 || !base::is_valid_utf8(name)) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - 11);
  return tail == "-stdout.log" || tail == "-stderr.log";
}

PruneResult output_store_prune(const fs::path& dir, const std::set<fs::path>& active, base::Clock::wall_time now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw base::Error::wrap("listing stored command output", base::Error::from_error_code(ec));

  PruneResult result;
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_stored_output_name(path.filename().string())) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    result.total += size;
    if (active.count(path) != 0) {
      result.active_sizes.emplace_back(path, size);
      continue;
    }
    candidates.push_back(Candidate{modified_at(st), size, path});
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
  for (const auto& c : candidates) {
    const bool too_old = c.modified <= now && now - c.modified >= stored_output_max_age;
    if (too_old || result.total > stored_output_budget) {
      if (::unlink(c.path.c_str()) == 0) {
        result.total = saturating_sub(result.total, c.size);
        continue;
      }
    }
    if (!result.next_expiry) result.next_expiry = c.modified + stored_output_max_age;
  }
  return result;
}

OutputIndex::OutputIndex(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

void OutputIndex::fold_removed() { total_ = saturating_sub(total_, removed_.exchange(0)); }

void OutputIndex::note_removed(std::uint64_t bytes) noexcept { removed_.fetch_add(bytes); }

boost::asio::awaitable<void> OutputIndex::admit(const fs::path& dir, const fs::path& file) {
  auto guard = co_await mutex_.lock();
  fold_removed();
  const auto now = clock_->wall_now();
  const bool needed = !loaded_ || total_ > stored_output_budget || (next_expiry_ && *next_expiry_ <= now);
  if (needed) {
    std::set<fs::path> active;
    for (const auto& [path, bytes] : active_) active.insert(path);
    // Deletions noted before this listing are already reflected in it.
    removed_.store(0);
    PruneResult pruned;
    try {
      auto prune = [dir, active = std::move(active), now] { return output_store_prune(dir, active, now); };
      pruned = co_await run_blocking(std::move(prune));
    } catch (const base::Error&) {
      throw;
    } catch (const std::exception& e) {
      throw base::Error::wrap("pruning stored command output", base::Error(e.what()));
    }
    loaded_ = true;
    total_ = pruned.total;
    next_expiry_ = pruned.next_expiry;
    for (const auto& [path, size] : pruned.active_sizes) {
      if (auto entry = active_.find(path); entry != active_.end()) entry->second = size;
    }
  }
  active_[file] = 0;
}

boost::asio::awaitable<void> OutputIndex::settle(const fs::path& file, std::uint64_t final_size) {
  auto guard = co_await mutex_.lock();
  fold_removed();
  std::uint64_t recorded = 0;
  if (auto entry = active_.find(file); entry != active_.end()) {
    recorded = entry->second;
    active_.erase(entry);
  }
  total_ = total_ < recorded ? final_size : total_ - recorded + final_size;
  if (final_size > 0 && !next_expiry_) next_expiry_ = clock_->wall_now() + stored_output_max_age;
}

boost::asio::awaitable<void> OutputIndex::lower_total(std::uint64_t bytes) {
  auto guard = co_await mutex_.lock();
  fold_removed();
  total_ = saturating_sub(total_, bytes);
}

boost::asio::awaitable<OutputIndex::Snapshot> OutputIndex::snapshot() {
  auto guard = co_await mutex_.lock();
  fold_removed();
  co_return Snapshot{loaded_, total_, next_expiry_, active_};
}

}  // namespace fernquill::output_store
