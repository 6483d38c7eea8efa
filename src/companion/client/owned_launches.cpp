#include "companion/client/owned_launches.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"

namespace fernquill::companion {

namespace detail {

// The queue between a client and one reaper thread: it carries at most the
// one child. The reaper ends without waiting when the sender is dropped.
struct ReaperQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<pid_t> child;
  bool sender_gone = false;
  bool receiver_gone = false;

  // False when the reaper thread is no longer there.
  bool send(pid_t pid) {
    std::lock_guard lock(mutex);
    if (receiver_gone) return false;
    child = pid;
    changed.notify_all();
    return true;
  }

  void drop_sender() {
    std::lock_guard lock(mutex);
    sender_gone = true;
    changed.notify_all();
  }
};

}  // namespace detail

namespace {

constexpr std::string_view launch_target = "fernquill::companion::client::launch";

// The kernel keeps thread names to 15 bytes.
constexpr const char* reaper_thread_name = "fernquill-child";

void reap(const std::shared_ptr<detail::ReaperQueue>& queue) {
  pid_t pid = -1;
  {
    std::unique_lock lock(queue->mutex);
    queue->changed.wait(lock, [&] { return queue->child.has_value() || queue->sender_gone; });
    if (!queue->child) {
      queue->receiver_gone = true;
      return;
    }
    pid = *queue->child;
    queue->receiver_gone = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    log::warn(launch_target, "a launched companion could not be reaped", {{"reason", "companion_reap_failed"}});
    break;
  }
}

void start_reaper(const std::shared_ptr<detail::ReaperQueue>& queue) {
  std::thread thread([queue] {
    ::pthread_setname_np(::pthread_self(), reaper_thread_name);
    reap(queue);
  });
  thread.detach();
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Starts the child in a new session with /dev/null on fds 0 to 2.
pid_t spawn_detached(const CompanionChildCommand& command) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) throw base::Error::from_errno(rc);
  if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw base::Error::from_errno(rc);
  }
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    ~Cleanup() {
      ::posix_spawn_file_actions_destroy(actions);
      ::posix_spawnattr_destroy(attributes);
    }
  } cleanup{&actions, &attributes};

  int rc = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc != 0) throw base::Error::from_errno(rc);
  // A new session: no controlling terminal, so a hang-up of the client's
  // terminal does not reach the daemon. Signal dispositions and the mask
  // are reset to their defaults for the child.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  rc = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
  if (rc == 0) {
    rc = ::posix_spawnattr_setflags(&attributes,
                                    static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF));
  }
  if (rc != 0) throw base::Error::from_errno(rc);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program.string());
  for (const auto& argument : command.arguments) argv_texts.push_back(argument);
  std::vector<std::string> env_texts = command.environment;
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (rc != 0) throw base::Error::from_errno(rc);
  return pid;
}

base::UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return base::UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
#endif
  return {};
}

}  // namespace

OwnedCompanionLaunch::OwnedCompanionLaunch(OwnedCompanionLaunch&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      queue_(std::move(other.queue_)),
      present_(std::exchange(other.present_, false)) {}

OwnedCompanionLaunch& OwnedCompanionLaunch::operator=(OwnedCompanionLaunch&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    queue_ = std::move(other.queue_);
    present_ = std::exchange(other.present_, false);
  }
  return *this;
}

OwnedCompanionLaunch::~OwnedCompanionLaunch() { release(); }

OwnedCompanionLaunch OwnedCompanionLaunch::spawn(const CompanionChildCommand& command) {
  auto queue = std::make_shared<detail::ReaperQueue>();
  try {
    start_reaper(queue);
  } catch (const std::system_error& error) {
    throw base::Error::wrap("preparing the companion child reaper", base::Error::from_error_code(error.code()));
  }
  OwnedCompanionLaunch launch;
  try {
    launch.pid_ = spawn_detached(command);
  } catch (base::Error& error) {
    queue->drop_sender();
    throw base::Error::wrap("starting shared companion", std::move(error));
  }
  launch.pidfd_ = open_pidfd(launch.pid_);
  launch.queue_ = std::move(queue);
  launch.present_ = true;
  return launch;
}

bool OwnedCompanionLaunch::check() {
  if (!present_) return false;
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
  if (waited < 0) throw base::Error::wrap("checking an owned companion child", base::Error::from_errno(errno));
  if (waited == 0) return true;
  pidfd_.reset();
  if (queue_) queue_->drop_sender();
  queue_.reset();
  present_ = false;
  return false;
}

void OwnedCompanionLaunch::kill() {
  int rc = -1;
#ifdef SYS_pidfd_send_signal
  if (pidfd_) rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0));
#endif
  if (!pidfd_) rc = ::kill(pid_, SIGKILL);
  if (rc != 0) throw base::Error::wrap("terminating an owned companion child", base::Error::from_errno(errno));
}

void OwnedCompanionLaunch::release() noexcept {
  if (!present_) return;
  present_ = false;
  const bool handed = queue_ && queue_->send(pid_);
  pidfd_.reset();
  queue_.reset();
  if (!handed) {
    log::warn(launch_target, "a launched companion could not be handed to its reaper",
              {{"reason", "companion_reaper_unavailable"}});
  }
}

void OwnedCompanionLaunches::release() noexcept {
  if (!keep_) {
    for (auto& launch : launches_) {
      try {
        if (!launch.check()) continue;
        launch.kill();
      } catch (const std::exception&) {
        log::warn(launch_target, "an owned companion launch could not be stopped during cleanup",
                  {{"reason", "owned_companion_termination_failed"}});
      }
    }
  }
  for (auto& launch : launches_) launch.release();
  launches_.clear();
}

base::Error owned_launches_stop_failure(const std::vector<base::Error>& errors) {
  std::string joined;
  for (const auto& error : errors) {
    if (!joined.empty()) joined += "; ";
    joined += error.full();
  }
  return base::Error("stopping owned companion launches failed: " + joined);
}

}  // namespace fernquill::companion
