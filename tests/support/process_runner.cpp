#include "support/process_runner.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace fernquill::test {
namespace {

using base::UniqueFd;
using Clock = std::chrono::steady_clock;

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

std::pair<UniqueFd, UniqueFd> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(char* const* args, char* const* envp, SpawnStreams streams, int devnull, int error_fd) {
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::setpgid(0, 0);
  const std::array<int, 3> sources{streams.in >= 0 ? streams.in : devnull, streams.out >= 0 ? streams.out : devnull,
                                   streams.err >= 0 ? streams.err : devnull};
  for (int target = 0; target < 3; ++target) {
    const int source = sources[static_cast<std::size_t>(target)];
    if (source == target) {
      ::fcntl(target, F_SETFD, 0);
    } else if (::dup2(source, target) < 0) {
      break;
    }
  }
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(args[0], args, envp);
  const int code = errno;
  [[maybe_unused]] const auto written = ::write(error_fd, &code, sizeof code);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> minimal_environment() { return {"PATH=/usr/bin:/bin", "LC_ALL=C"}; }

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, SpawnStreams streams) {
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    throw std::runtime_error("spawn needs an absolute program path");
  }
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) throw std::runtime_error(std::string("opening /dev/null: ") + std::strerror(errno));
  auto [error_read, error_write] = make_pipe();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) exec_child(args.data(), envp.data(), streams, devnull.get(), error_write.get());

  error_write.reset();
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(error_read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot run " + argv.front() + ": " + std::strerror(code));
  }
  return pid;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, 0);
    status_ = other.status_;
  }
  return *this;
}

bool ChildProcess::exited() {
  if (pid_ <= 0) return true;
  // Look without reaping, so the pid (and so the group id) stays ours while
  // stragglers in the group are killed.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != ECHILD) return false;
    pid_ = 0;  // reaped elsewhere: nothing left to wait for
    return true;
  }
  if (info.si_pid == 0) return false;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  pid_ = 0;
  return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) noexcept {
  if (pid_ <= 0 || exited()) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    if (exited()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill();
}

void ChildProcess::kill() noexcept {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (!exited()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string ProcessResult::describe() const {
  std::string text = "exit code " + std::to_string(exit_code);
  if (signal != 0) text += ", killed by signal " + std::to_string(signal);
  if (timed_out) text += ", timed out";
  text += "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
  return text;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  UniqueFd in_parent;
  UniqueFd in_child;
  if (!options.stdin_data.empty()) {
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
      throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    in_parent.reset(fds[0]);
    in_child.reset(fds[1]);
    ::fcntl(in_parent.get(), F_SETFL, O_NONBLOCK);
  }

  ChildProcess child(spawn(argv, options.env.value_or(minimal_environment()),
                           {in_child.get(), out_write.get(), err_write.get()}));
  in_child.reset();
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  const auto deadline = Clock::now() + options.timeout;
  std::size_t written = 0;
  char buffer[8192];
  while ((out_read || err_read || in_parent) && Clock::now() < deadline) {
    std::array<pollfd, 3> fds{};
    fds[0] = {out_read ? out_read.get() : -1, POLLIN, 0};
    fds[1] = {err_read ? err_read.get() : -1, POLLIN, 0};
    fds[2] = {in_parent ? in_parent.get() : -1, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 1)));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? out_read : err_read).reset();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t sent = ::send(in_parent.get(), options.stdin_data.data() + written,
                                  options.stdin_data.size() - written, MSG_NOSIGNAL);
      if (sent > 0) written += static_cast<std::size_t>(sent);
      if (written == options.stdin_data.size() || (sent < 0 && errno != EAGAIN && errno != EINTR)) in_parent.reset();
    }
  }
  if (out_read || err_read) result.timed_out = true;
  while (!child.exited()) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      child.kill();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int status = child.exit_status();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<pid_t> processes_with(const std::vector<std::string>& argv_prefix, const std::string& containing) {
  std::string prefix;
  for (const auto& arg : argv_prefix) prefix += arg + '\0';
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    UniqueFd fd(::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    std::string cmdline;
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n <= 0) break;  // the process may have ended meanwhile
      cmdline.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (cmdline.starts_with(prefix) && cmdline.find(containing) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

bool processes_gone_within(const std::vector<std::string>& argv_prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!processes_with(argv_prefix).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string unique_sleep_duration(int base) {
  static std::atomic<int> counter{0};
  return std::to_string(base + ::getpid() % 1000) + "." + std::to_string(100 + counter.fetch_add(1));
}

}  // namespace fernquill::test
