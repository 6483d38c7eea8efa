#include "output_store/stream_store.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/error.h"
#include "base/hex.h"
#include "base/uuid.h"
#include "output_store/blocking.h"
#include "output_store/output_storage.h"

namespace fernquill::output_store {
namespace {

// The error text of a failure: its context and cause, outermost first.
std::string error_text(const std::exception& e) {
  if (const auto* error = dynamic_cast<const base::Error*>(&e)) return error->full();
  return e.what();
}

std::string write_failure(const std::exception& cause) {
  return "writing the stored output failed: " + error_text(cause);
}

// Writes all of `data`; returns how much was written before a failure.
struct WriteOutcome {
  std::size_t written = 0;
  std::optional<base::Error> error;
};

WriteOutcome write_all(int fd, std::string_view data) {
  WriteOutcome outcome;
  while (outcome.written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + outcome.written, data.size() - outcome.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = base::Error::from_errno(errno);
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(n);
  }
  return outcome;
}

void fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::Error::from_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string make_execution_stem(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::array<char, 32> stamp{};
  const std::size_t n = std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
  std::array<std::uint8_t, 16> uuid{};
  fill_random_bytes(uuid);
  base::uuid_v4_mark(uuid);
  std::string stem(stamp.data(), n);
  stem.push_back('-');
  stem += base::lower_hex(uuid);
  return stem;
}

StreamStore::StreamStore(std::uint8_t stream, std::uint64_t memory_limit, bool store_enabled,
                         std::shared_ptr<OutputStorage> storage)
    : stream_(stream), memory_limit_(memory_limit), store_enabled_(store_enabled), storage_(std::move(storage)) {}

boost::asio::awaitable<void> StreamStore::write(std::string chunk, std::optional<std::string>& stem,
                                                std::vector<ErrorLine>& lines) {
  if (state_ == State::buffering) {
    if (memory_.size() + chunk.size() <= memory_limit_) {
      memory_ += chunk;
      co_return;
    }
    std::string taken = std::move(memory_);
    memory_ = std::string();
    co_await spill(std::move(taken), std::move(chunk), stem, lines);
    co_return;
  }
  co_await append(chunk, lines);
}

boost::asio::awaitable<void> StreamStore::spill(std::string taken, std::string chunk,
                                                std::optional<std::string>& stem, std::vector<ErrorLine>& lines) {
  if (!store_enabled_) {
    error_ = "the complete output is not kept here; narrow the command or raise maxOutputBytes";
    state_ = State::closed;
    co_await append(taken, lines);
    co_await append(chunk, lines);
    co_return;
  }

  std::optional<std::string> failure;
  std::filesystem::path path;
  bool admitted = false;
  try {
    if (!stem) stem = make_execution_stem(storage_->clock().wall_now());
    const std::filesystem::path dir = co_await storage_->prepare_dir();
    path = dir / fmt::format("{}-{}.log", *stem, stream_name());
    co_await storage_->index().admit(dir, path);
    admitted = true;
    auto create = [path]() -> base::UniqueFd {
      int fd = -1;
      do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) throw base::Error::wrap("creating " + path.string(), base::Error::from_errno(errno));
      return base::UniqueFd(fd);
    };
    file_ = co_await run_blocking(std::move(create));
  } catch (const std::exception& e) {
    failure = error_text(e);
  }
  if (failure) {
    if (admitted) co_await storage_->index().settle(path, 0);
    error_ = std::move(failure);
    path_.reset();
    state_ = State::closed;
  } else {
    path_ = path;
    state_ = State::writing;
  }
  co_await append(taken, lines);
  co_await append(chunk, lines);
}

void StreamStore::scan(std::string_view bytes, std::vector<ErrorLine>& lines) {
  if (lines.size() >= max_error_lines) return;
  std::size_t pos = 0;
  while (true) {
    const std::size_t newline = bytes.find('\n', pos);
    if (newline == std::string_view::npos) break;
    // The list is full: the rest is neither scanned nor kept.
    if (lines.size() >= max_error_lines) return;
    const std::string_view line = bytes.substr(pos, newline - pos);
    if (partial_.empty()) {
      error_line_pick(line, next_line_, stream_, lines);
    } else {
      partial_.append(line.substr(0, partial_line_limit - partial_.size()));
      error_line_pick(partial_, next_line_, stream_, lines);
      partial_.clear();
    }
    ++next_line_;
    pos = newline + 1;
  }
  const std::string_view rest = bytes.substr(pos);
  partial_.append(rest.substr(0, partial_line_limit - std::min(partial_.size(), partial_line_limit)));
}

boost::asio::awaitable<void> StreamStore::append(std::string_view bytes, std::vector<ErrorLine>& lines) {
  scan(bytes, lines);
  if (state_ != State::writing) co_return;
  const std::uint64_t room = storage_->file_cap() > stored_bytes_ ? storage_->file_cap() - stored_bytes_ : 0;
  const std::string_view part = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
  write_buffer_.append(part);
  stored_bytes_ += part.size();
  if (write_buffer_.size() >= stored_output_write_buffer) {
    co_await flush_buffer(true);
    if (state_ != State::writing) co_return;
  }
  if (part.size() < bytes.size()) {
    truncated_ = true;
    co_await close();
  }
}

// Writes the buffered bytes. A failure closes the store; it is recorded
// when `record_failure` is set or no error was recorded yet.
boost::asio::awaitable<void> StreamStore::flush_buffer(bool record_failure) {
  if (write_buffer_.empty()) co_return;
  std::string data = std::move(write_buffer_);
  write_buffer_ = std::string();
  WriteOutcome outcome;
  try {
    auto write = [fd = file_.get(), &data] { return write_all(fd, data); };
    outcome = co_await run_blocking(std::move(write));
  } catch (const std::exception& e) {
    outcome.error = base::Error(error_text(e));
  }
  on_disk_ += outcome.written;
  if (!outcome.error) co_return;
  stored_bytes_ = on_disk_;
  if (record_failure || !error_) error_ = write_failure(*outcome.error);
  if (record_failure) co_await close();
}

boost::asio::awaitable<void> StreamStore::close() {
  if (state_ != State::writing) co_return;
  state_ = State::closed;
  co_await flush_buffer(false);
  const int fd = file_.release();
  try {
    auto close_file = [fd] {
      if (::close(fd) != 0 && errno != EINTR) throw base::Error::from_errno(errno);
    };
    co_await run_blocking(std::move(close_file));
  } catch (const std::exception& e) {
    if (!error_) error_ = write_failure(e);
  }
  if (path_) co_await storage_->index().settle(*path_, stored_bytes_);
}

boost::asio::awaitable<StreamStoreResult> StreamStore::finish(std::vector<ErrorLine>& lines) {
  if (!partial_.empty() && lines.size() < max_error_lines) error_line_pick(partial_, next_line_, stream_, lines);
  partial_.clear();
  if (state_ == State::writing) co_await close();
  if (state_ == State::buffering) {
    memory_.clear();
    memory_.shrink_to_fit();
  }
  co_return StreamStoreResult{path_, error_, stored_bytes_, truncated_};
}

}  // namespace fernquill::output_store
