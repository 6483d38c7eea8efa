#include "ssh/connection/proxy_command.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"

extern char** environ;  // NOLINT: the process environment, passed on as it is

namespace fernquill::ssh {
namespace {

using base::Error;

// Decodes one UTF-8 scalar; invalid bytes count as their own value.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::size_t length = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
  if (at + length > text.size()) length = 1;
  char32_t code = length == 1 ? char32_t{b0} : static_cast<char32_t>(b0 & (0x7Fu >> length));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return code;
}

bool refused_scalar(char32_t c) {
  const bool white = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                     c == 0x3000;
  const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  const bool syntax = c == '"' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == ';' ||
                      c == '<' || c == '>' || c == '\\' || c == '`' || c == '{' || c == '|' || c == '}';
  return white || control || syntax;
}

}  // namespace

std::string_view proxy_command_value_check(std::string_view name, std::string_view value) {
  bool refused = !value.empty() && value.front() == '-';
  for (std::size_t at = 0; !refused && at < value.size();) refused = refused_scalar(next_scalar(value, at));
  if (refused) {
    throw Error("the SSH " + std::string(name) + " name contains shell syntax and cannot be passed to proxy_command");
  }
  return value;
}

std::string proxy_command_expand(std::string_view command, std::string_view host, std::uint16_t port,
                                 const std::optional<std::string>& user) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%' || i + 1 == command.size()) {
      out += command[i];
      continue;
    }
    const char token = command[i + 1];
    switch (token) {
      case 'h':
      case 'H': out += proxy_command_value_check("host", host); break;
      case 'p': out += std::to_string(port); break;
      case 'u': out += proxy_command_value_check("user", user.value_or("")); break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += token;
    }
    ++i;
  }
  return out;
}

ProxyCommandProcess::~ProxyCommandProcess() {
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

ProxyCommandStream proxy_command_transport(std::string_view command, std::string_view host, std::uint16_t port,
                                           const std::optional<std::string>& user) {
  const std::string expanded = proxy_command_expand(command, host, port, user);
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw Error::wrap("starting native ProxyCommand: " + expanded, Error::from_errno(errno));
  }
  base::UniqueFd ours(fds[0]);
  base::UniqueFd theirs(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::string sh = "sh";
  std::string flag = "-lc";
  std::string text = expanded;
  char* argv[] = {sh.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw Error::wrap("starting native ProxyCommand: " + expanded, Error::from_errno(rc));
  return ProxyCommandStream{std::move(ours), std::make_shared<ProxyCommandProcess>(pid)};
}

}  // namespace fernquill::ssh
