#include "output_store/stored_output.h"

#include <unistd.h>

#include <utility>

#include "output_store/blocking.h"
#include "output_store/output_storage.h"

namespace fernquill::output_store {
namespace {

const StoredOutputContents& empty_contents() {
  static const StoredOutputContents empty;
  return empty;
}

// Deletes the file of one stream result; the bytes deleted (0 when there
// was no file or the deletion failed).
std::uint64_t delete_stream_file(const StreamStoreResult& result) noexcept {
  if (!result.path) return 0;
  return ::unlink(result.path->c_str()) == 0 ? result.stored_bytes : 0;
}

}  // namespace

StoredOutput::StoredOutput(StoredOutputContents contents, std::shared_ptr<OutputStorage> storage)
    : contents_(std::move(contents)), storage_(std::move(storage)) {}

StoredOutput::StoredOutput(StoredOutput&& other) noexcept
    : contents_(std::exchange(other.contents_, std::nullopt)), storage_(std::move(other.storage_)) {}

StoredOutput& StoredOutput::operator=(StoredOutput&& other) noexcept {
  if (this != &other) {
    discard_now();
    contents_ = std::exchange(other.contents_, std::nullopt);
    storage_ = std::move(other.storage_);
  }
  return *this;
}

StoredOutput::~StoredOutput() { discard_now(); }

const StoredOutputContents& StoredOutput::contents() const noexcept {
  return contents_ ? *contents_ : empty_contents();
}

StoredOutputContents StoredOutput::keep() {
  StoredOutputContents taken = contents_ ? std::move(*contents_) : StoredOutputContents{};
  contents_.reset();
  return taken;
}

// Unlinking two files is brief, so a drop deletes them at once instead of
// leaving them to a task that might never run.
void StoredOutput::discard_now() noexcept {
  if (!contents_) return;
  const std::uint64_t removed = delete_stream_file(contents_->stdout_result) + delete_stream_file(contents_->stderr_result);
  if (removed > 0 && storage_) storage_->index().note_removed(removed);
  contents_.reset();
}

boost::asio::awaitable<void> stored_output_discard(StoredOutput stored) {
  if (!stored.contents_) co_return;
  StoredOutputContents contents = stored.keep();
  for (const StreamStoreResult* result : {&contents.stdout_result, &contents.stderr_result}) {
    if (!result->path) continue;
    auto remove = [r = *result] { return delete_stream_file(r); };
    const std::uint64_t removed = co_await run_blocking(std::move(remove));
    if (removed > 0 && stored.storage_) co_await stored.storage_->index().lower_total(removed);
  }
}

nlohmann::json stored_output_members(const StoredOutputContents& contents) {
  nlohmann::json members = nlohmann::json::object();
  const auto path_value = [](const StreamStoreResult& r) -> nlohmann::json {
    return r.path ? nlohmann::json(r.path->string()) : nlohmann::json(nullptr);
  };
  members["stdoutPath"] = path_value(contents.stdout_result);
  members["stderrPath"] = path_value(contents.stderr_result);
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& line : contents.error_lines) {
    lines.push_back({{"stream", line.stream == 0 ? "stdout" : "stderr"}, {"line", line.line}, {"text", line.text}});
  }
  members["errorLines"] = std::move(lines);
  if (contents.stdout_result.truncated || contents.stderr_result.truncated) members["storeTruncated"] = true;
  if (contents.stdout_result.error) {
    members["storeError"] = *contents.stdout_result.error;
  } else if (contents.stderr_result.error) {
    members["storeError"] = *contents.stderr_result.error;
  }
  return members;
}

std::optional<std::string> stored_output_failure_note(StoredOutput& stored) {
  const StoredOutputContents contents = stored.keep();
  std::string paths;
  for (const StreamStoreResult* result : {&contents.stdout_result, &contents.stderr_result}) {
    if (!result->path) continue;
    if (!paths.empty()) paths += " and ";
    paths += result->path->string();
  }
  if (paths.empty()) return std::nullopt;
  return "the output received so far is kept in " + paths;
}

}  // namespace fernquill::output_store
