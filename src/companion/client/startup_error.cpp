#include "companion/client/startup_error.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

#include "base/json_reader.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

constexpr std::size_t record_limit = 2048;
constexpr std::size_t reason_limit = 512;

std::string startup_exit_message(const std::filesystem::path& log, const std::optional<std::string>& reason) {
  std::string message = "local companion exited before readiness; inspect " + log.string();
  if (reason) message += ": " + *reason;
  return message;
}

// 1 to 512 bytes of UTF-8 without C0, DEL or C1 control characters.
bool reason_acceptable(const std::string& text) {
  if (text.empty() || text.size() > reason_limit) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte < 0x80) {
      ++at;
      continue;
    }
    // C1 controls are U+0080..U+009F, encoded as C2 80..C2 9F.
    if (byte == 0xC2 && at + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
    ++at;
  }
  return true;
}

std::optional<std::string> usable_reason(const std::filesystem::path& runtime_dir, pid_t last_child_pid) {
  try {
    const auto file = runtime_dir / startup_error_file_name;
    const auto fd = path::open_owned_private_file(file);
    const auto text = path::read_fd_bounded(fd, file, record_limit);
    const auto value = base::parse_json_strict(text, "companion startup error record", {record_limit, 4});
    base::JsonObjectReader reader(value);
    auto error = reader.required<std::string>("error");
    const auto pid = reader.required<std::uint32_t>("pid");
    reader.finish_denying_unknown();
    if (last_child_pid <= 0 || pid != static_cast<std::uint32_t>(last_child_pid)) return std::nullopt;
    if (!reason_acceptable(error)) return std::nullopt;
    return error;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

StartupExit::StartupExit(std::filesystem::path log, std::optional<std::string> reason)
    : SummarizedError(startup_exit_message(log, reason)), log_(std::move(log)), reason_(std::move(reason)) {}

std::string StartupExit::summary_part() const {
  if (!reason_) return "local companion exited before readiness";
  return "local companion exited before readiness: " + *reason_;
}

void startup_error_clear(const std::filesystem::path& runtime_dir) {
  const auto file = runtime_dir / startup_error_file_name;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    throw base::Error::wrap("removing companion startup error record", base::Error::from_errno(errno));
  }
}

StartupExit startup_error_read(const std::filesystem::path& runtime_dir, bool record_cleared, pid_t last_child_pid) {
  std::optional<std::string> reason;
  if (record_cleared) reason = usable_reason(runtime_dir, last_child_pid);
  return StartupExit(runtime_dir / "daemon.log", std::move(reason));
}

}  // namespace fernquill::companion
