#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.h"
#include "output_store/error_lines.h"
#include "output_store/stored_output.h"

namespace fernquill::output_store {

class OutputStorage;

// Bytes collected before a stored file is written.
inline constexpr std::size_t stored_output_write_buffer = 131'072;
// The longest unfinished line kept for the error-line scan.
inline constexpr std::size_t partial_line_limit = 4096;

// The stored output of one stream of one execution. It holds the stream in
// memory while it fits within the execution's memory limit; the first chunk
// beyond it spills the stream into its own file, and from then on every line
// is scanned for error lines. Problems never escape: they become the
// stream's error text.
class StreamStore {
 public:
  enum class State { buffering, writing, closed };

  StreamStore(std::uint8_t stream, std::uint64_t memory_limit, bool store_enabled,
              std::shared_ptr<OutputStorage> storage);
  StreamStore(const StreamStore&) = delete;
  StreamStore& operator=(const StreamStore&) = delete;

  // Takes one chunk: buffers it, or spills, or appends. `stem` is the
  // execution's file-name stem, made by whichever stream spills first.
  boost::asio::awaitable<void> write(std::string chunk, std::optional<std::string>& stem,
                                     std::vector<ErrorLine>& lines);
  // Scans the bytes for error lines, then writes them when writing.
  boost::asio::awaitable<void> append(std::string_view bytes, std::vector<ErrorLine>& lines);
  // Flushes and closes the file and records its size in the index.
  boost::asio::awaitable<void> close();
  // Ends the stream: tests the unfinished last line, closes the file or
  // drops the buffer, and returns what the stream left.
  boost::asio::awaitable<StreamStoreResult> finish(std::vector<ErrorLine>& lines);

  State state() const noexcept { return state_; }

 private:
  boost::asio::awaitable<void> spill(std::string taken, std::string chunk, std::optional<std::string>& stem,
                                     std::vector<ErrorLine>& lines);
  boost::asio::awaitable<void> flush_buffer(bool record_failure);
  void scan(std::string_view bytes, std::vector<ErrorLine>& lines);
  const char* stream_name() const noexcept { return stream_ == 0 ? "stdout" : "stderr"; }

  std::uint8_t stream_;
  std::uint64_t memory_limit_;
  bool store_enabled_;
  std::shared_ptr<OutputStorage> storage_;

  State state_ = State::buffering;
  std::string memory_;
  base::UniqueFd file_;
  std::string write_buffer_;
  std::uint64_t on_disk_ = 0;
  std::string partial_;
  std::uint64_t next_line_ = 1;
  std::optional<std::filesystem::path> path_;
  std::optional<std::string> error_;
  std::uint64_t stored_bytes_ = 0;
  bool truncated_ = false;
};

// A new execution stem: the UTC time "%Y%m%dT%H%M%SZ", a hyphen and a random
// version 4 UUID as 32 lowercase hexadecimal digits.
std::string make_execution_stem(std::chrono::system_clock::time_point now);

}  // namespace fernquill::output_store
