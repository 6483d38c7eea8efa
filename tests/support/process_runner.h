#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fernquill::test {

// How a child is started. argv[0] is run as given (no PATH search), so pass
// absolute paths. Without `env` the child gets a minimal environment
// (PATH=/usr/bin:/bin only), never the test's own.
struct ProcessOptions {
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries
  std::string stdin_data;                       // empty: stdin is /dev/null
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct ProcessResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the terminating signal, if any
  bool timed_out = false;
  std::string out;
  std::string err;

  bool ok() const noexcept { return exit_code == 0; }
  // A one-paragraph account for assertion messages.
  std::string describe() const;
};

// Runs a program to completion, capturing stdout and stderr. A child still
// running at the timeout is killed together with its process group.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Standard streams for spawn(); -1 means /dev/null.
struct SpawnStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts argv (absolute argv[0]) in a process group of its own and returns
// its pid. Descriptors other than the three streams are closed in the child.
// Throws std::runtime_error, with the reason, when the program cannot be
// executed.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, SpawnStreams streams);

// Owns a child started by spawn(): stop() (also run by the destructor) sends
// SIGTERM, waits up to `grace`, then SIGKILL; any process left in the child's
// group is killed before the child is reaped.
class ChildProcess {
 public:
  ChildProcess() noexcept = default;
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const noexcept { return pid_; }
  bool running() const noexcept { return pid_ > 0; }

  // True once the child has exited (it is then reaped; pid() becomes 0).
  // The raw wait status is kept in exit_status().
  bool exited();
  int exit_status() const noexcept { return status_; }

  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) noexcept;
  // SIGKILL to the child and its group at once; reaps it.
  void kill() noexcept;

 private:
  pid_t pid_ = 0;
  int status_ = 0;
};

// The default environment of spawned children.
std::vector<std::string> minimal_environment();

// Processes on this machine whose arguments begin with `argv_prefix` and
// whose command line holds `containing`. Processes that end while the list
// is read are skipped.
std::vector<pid_t> processes_with(const std::vector<std::string>& argv_prefix, const std::string& containing = {});

// Whether no such process is left within `limit`.
bool processes_gone_within(const std::vector<std::string>& argv_prefix, std::chrono::milliseconds limit);

// A sleep duration (seconds with a fraction) that no other test process
// uses: `base` plus this process's number, so a test can find its own.
std::string unique_sleep_duration(int base);

}  // namespace fernquill::test
