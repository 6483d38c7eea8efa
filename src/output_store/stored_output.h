#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "output_store/error_lines.h"

namespace fernquill::output_store {

class OutputStorage;

// What one stream left in the store.
struct StreamStoreResult {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> error;
  std::uint64_t stored_bytes = 0;
  bool truncated = false;
};

// The stored output of one execution: error lines and both streams' files.
struct StoredOutputContents {
  std::vector<ErrorLine> error_lines;
  StreamStoreResult stdout_result;
  StreamStoreResult stderr_result;
};

// Owns the files of one execution's stored output. Dropped without its
// contents having been kept, it deletes them; keeping takes the contents out
// and leaves an empty summary whose drop does nothing.
class StoredOutput {
 public:
  StoredOutput() = default;
  StoredOutput(StoredOutputContents contents, std::shared_ptr<OutputStorage> storage);
  StoredOutput(StoredOutput&& other) noexcept;
  StoredOutput& operator=(StoredOutput&& other) noexcept;
  StoredOutput(const StoredOutput&) = delete;
  StoredOutput& operator=(const StoredOutput&) = delete;
  ~StoredOutput();

  // Whether it still holds contents (and so owns their files).
  bool holds_contents() const noexcept { return contents_.has_value(); }
  // The contents; an empty summary has none (empty lists and results).
  const StoredOutputContents& contents() const noexcept;

  // Takes the contents out: the files stay for the caller.
  StoredOutputContents keep();

 private:
  friend boost::asio::awaitable<void> stored_output_discard(StoredOutput stored);
  void discard_now() noexcept;

  std::optional<StoredOutputContents> contents_;
  std::shared_ptr<OutputStorage> storage_;
};

// Deletes both files of a summary that nobody keeps, on the blocking pool,
// and lowers the index total by the sizes of those it deleted.
boost::asio::awaitable<void> stored_output_discard(StoredOutput stored);

// The members a command result carries about its stored output:
// "stdoutPath", "stderrPath" (text or null), "errorLines" (objects with
// "stream", "line", "text"), "storeTruncated" (true, only when a file was
// cut) and "storeError" (only when a stream recorded one; standard output's
// first).
nlohmann::json stored_output_members(const StoredOutputContents& contents);

// For an execution that failed after part of its output was stored: keeps
// the files (the outcome is unknown and the output is the evidence) and
// returns the note that names them, "the output received so far is kept in
// {}" (both paths joined with " and "); nothing when no file was stored.
std::optional<std::string> stored_output_failure_note(StoredOutput& stored);

}  // namespace fernquill::output_store
