#pragma once

// The record a companion daemon child leaves in its runtime directory when
// it gives up before publishing its endpoint ("startup-error.json"), and the
// error a client makes of it.

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include "companion/client/error_summary.h"

namespace fernquill::companion {

inline constexpr const char* startup_error_file_name = "startup-error.json";

// A daemon child exited before it became ready. The message is
// "local companion exited before readiness; inspect {log}" followed by
// ": {reason}" when the daemon left a usable reason. A summary shows the
// reason but never the log path.
class StartupExit : public SummarizedError {
 public:
  StartupExit(std::filesystem::path log, std::optional<std::string> reason);

  const std::filesystem::path& log() const noexcept { return log_; }
  const std::optional<std::string>& reason() const noexcept { return reason_; }

  std::string summary_part() const override;

 private:
  std::filesystem::path log_;
  std::optional<std::string> reason_;
};

// Removes the record from `runtime_dir`; a missing record counts as removed.
// Other failures throw base::Error.
void startup_error_clear(const std::filesystem::path& runtime_dir);

// The error for children that exited without becoming ready. The record's
// `error` becomes the reason only when the record was cleared before the
// last start, is a private file of at most 2048 bytes holding exactly
// {"error": string, "pid": u32}, names `last_child_pid`, and its error has
// 1 to 512 bytes without control characters. Never throws on a bad record.
StartupExit startup_error_read(const std::filesystem::path& runtime_dir, bool record_cleared, pid_t last_child_pid);

}  // namespace fernquill::companion
