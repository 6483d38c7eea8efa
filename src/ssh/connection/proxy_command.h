#pragma once

// The proxy-command transport: a shell command whose standard input and
// output carry the SSH connection. Host and user values that could change
// what the shell runs are refused before anything starts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace fernquill::ssh {

// Returns `value` when it may be put into a shell command; otherwise throws
// "the SSH {name} name contains shell syntax and cannot be passed to
// proxy_command".
std::string_view proxy_command_value_check(std::string_view name, std::string_view value);

// Expands %h, %H, %p, %u and %% (any other % stays as written).
std::string proxy_command_expand(std::string_view command, std::string_view host, std::uint16_t port,
                                 const std::optional<std::string>& user);

// The running command: killed (with its process group) and reaped when the
// last owner lets go.
class ProxyCommandProcess {
 public:
  explicit ProxyCommandProcess(int pid) : pid_(pid) {}
  ~ProxyCommandProcess();
  ProxyCommandProcess(const ProxyCommandProcess&) = delete;
  ProxyCommandProcess& operator=(const ProxyCommandProcess&) = delete;

 private:
  int pid_;
};

struct ProxyCommandStream {
  base::UniqueFd stream;                          // the SSH session's end
  std::shared_ptr<ProxyCommandProcess> process;  // keep with the session
};

// Starts `sh -lc <expanded command>` with its standard input and output on
// a socket pair, standard error to the null device.
ProxyCommandStream proxy_command_transport(std::string_view command, std::string_view host, std::uint16_t port,
                                           const std::optional<std::string>& user);

}  // namespace fernquill::ssh
