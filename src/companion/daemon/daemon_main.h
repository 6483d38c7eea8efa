#pragma once

// The entry of the process mode `--companion-daemon`, for the program entry.

#include <string>
#include <vector>

#include "base/environment.h"
#include "companion/daemon/ssh_services.h"

namespace fernquill::companion {

// `args` are the arguments after the program name: "--companion-daemon",
// "--client-config" and the profile path (the client that launches a daemon
// passes exactly these). Runs the daemon mode on an I/O context of its own
// until the daemon stops: returns after a normal stop or when another daemon
// owns the profile, throws the failure otherwise. Nothing is written to
// standard output.
void companion_daemon_run(const std::vector<std::string>& args, const base::Environment& env,
                          ToolServerFactory factory);

}  // namespace fernquill::companion
