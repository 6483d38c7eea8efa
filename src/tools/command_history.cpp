#include "tools/command_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "output_store/blocking.h"
#include "ssh/runtime/sha256.h"
#include "tools/tool_server_state.h"

namespace fernquill::tools {

namespace {

constexpr std::string_view kTarget = "fernquill::tools";

// One writer at a time within the process, so a rotation and an append
// never interleave.
std::mutex& history_lock() {
  static std::mutex lock;
  return lock;
}

// Every member named "secret", at any depth.
void strip_secret_members(nlohmann::json& value) {
  if (value.is_object()) {
    value.erase("secret");
    for (auto& [name, member] : value.items()) strip_secret_members(member);
  } else if (value.is_array()) {
    for (auto& element : value) strip_secret_members(element);
  }
}

nlohmann::json success_of(const std::optional<std::int32_t>& code) {
  if (!code) return nullptr;
  return *code == 0;
}

nlohmann::json code_of(const std::optional<std::int32_t>& code) {
  if (!code) return nullptr;
  return *code;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw base::Error::io("writing the record", errno);
    }
    if (written == 0) throw base::Error("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The directory must be ours and private; the file, when it exists, a
// private regular file of ours (checked on the open descriptor).
base::UniqueFd open_history(const std::filesystem::path& dir, const std::filesystem::path& file) {
  struct stat dir_status {};
  if (::lstat(dir.c_str(), &dir_status) != 0) throw base::Error::io("inspecting the state directory", errno);
  if (!S_ISDIR(dir_status.st_mode) || dir_status.st_uid != ::geteuid() || (dir_status.st_mode & 077) != 0) {
    throw base::Error("the state directory is not a private directory of this user");
  }
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw base::Error::io("opening " + file.string(), errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw base::Error::io("inspecting " + file.string(), errno);
  if (!S_ISREG(status.st_mode) || (status.st_mode & 077) != 0) {
    throw base::Error("the history file is not a private regular file");
  }
  if (status.st_uid != ::geteuid()) throw base::Error("the history file belongs to another identity");
  return fd;
}

void append_history(const std::filesystem::path& dir, const std::string& line) {
  const auto file = dir / kHistoryFileName;
  std::lock_guard lock(history_lock());
  struct stat status {};
  if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
      static_cast<std::uint64_t>(status.st_size) + line.size() > kHistoryRotateBytes) {
    // A failed rotation still lets the append go ahead.
    (void)::rename(file.c_str(), (dir / kHistoryOlderFileName).c_str());
  }
  const base::UniqueFd fd = open_history(dir, file);
  write_all(fd.get(), line);
}

void append_audit(const std::filesystem::path& path, const std::string& line) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw base::Error::io("opening " + path.string(), errno);
  write_all(fd.get(), line);
}

std::string error_text(const std::exception& error) {
  if (const auto* ours = dynamic_cast<const base::Error*>(&error)) return ours->full();
  return error.what();
}

}  // namespace

std::string history_subject_text(const std::array<std::uint8_t, 16>& subject) {
  return ssh::lower_hex(subject);
}

std::string history_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  if (nanos < 0) {
    secs -= seconds(1);
    nanos += 1000000000;
  }
  const sys_seconds whole{secs};
  const auto day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss clock{whole - day};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      text += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      text += fmt::format(".{:06}", nanos / 1000);
    } else {
      text += fmt::format(".{:09}", nanos);
    }
  }
  return text + "+00:00";
}

std::string history_line(const CommandRecord& record, const std::string& timestamp) {
  // nlohmann::json keeps object members sorted by name.
  nlohmann::json line = {{"code", code_of(record.code)},
                         {"command", record.command},
                         {"server", record.server},
                         {"success", success_of(record.code)},
                         {"timestamp", timestamp}};
  if (record.guard) line["guard"] = *record.guard;
  if (record.subject) line["subject"] = history_subject_text(*record.subject);
  strip_secret_members(line);
  return line.dump() + "\n";
}

std::string audit_line(const CommandRecord& record, const std::string& timestamp) {
  const nlohmann::json line = {{"code", code_of(record.code)},
                               {"server", record.server},
                               {"success", success_of(record.code)},
                               {"timestamp", timestamp},
                               {"tool", record.tool}};
  return line.dump() + "\n";
}

void history_write_task(const std::optional<std::filesystem::path>& state_dir, const std::string& history,
                        const std::optional<std::filesystem::path>& audit_path, const std::string& audit) {
  if (state_dir) {
    try {
      append_history(*state_dir, history);
    } catch (const std::exception& error) {
      log::debug(kTarget, "command history was not written", {{"error", error_text(error)}});
    }
  }
  if (audit_path) {
    try {
      append_audit(*audit_path, audit);
    } catch (const std::exception& error) {
      log::debug(kTarget, "command audit record was not written", {{"error", error_text(error)}});
    }
  }
}

boost::asio::awaitable<void> history_append_command(CommandRecord record) {
  const std::string timestamp = history_timestamp(std::chrono::system_clock::now());
  std::string history = history_line(record, timestamp);
  std::string audit = record.audit_path ? audit_line(record, timestamp) : std::string();
  auto preparing = tool_state_init();
  std::optional<std::filesystem::path> state_dir = co_await std::move(preparing);
  auto work = [state_dir = std::move(state_dir), history = std::move(history), audit_path = record.audit_path,
               audit = std::move(audit)] { history_write_task(state_dir, history, audit_path, audit); };
  try {
    auto writing = output_store::run_blocking(std::move(work));
    co_await std::move(writing);
  } catch (const std::exception& error) {
    log::debug(kTarget, "command record task did not finish", {{"error", error_text(error)}});
  }
}

}  // namespace fernquill::tools
