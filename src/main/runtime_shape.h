#pragma once

// The shape of the program's asynchronous runtime, chosen from the command
// line before anything else runs: the companion daemon and an HTTP server get
// worker threads, everything else runs on the main thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"

namespace fernquill::main {

enum class RuntimeShape { companion_daemon, http_server, single_threaded };

// "--companion-daemon" as the first argument (exactly) gives the daemon
// shape without looking further; otherwise the server options decide: an
// HTTP launch gives the HTTP server shape, any other outcome or a failure
// the single-threaded one. Nothing is reported here.
RuntimeShape choose_runtime_shape(const std::vector<std::string>& args, const base::Environment& env);

// The processors this process may run on (affinity and CPU quota taken into
// account); nothing when it cannot be told.
std::optional<std::size_t> available_parallelism();

// Worker threads of a shape: 0 for the single-threaded one; otherwise the
// parallelism clamped to 4..8 (daemon) or 4..16 (HTTP), 4 when unknown.
std::size_t worker_count(RuntimeShape shape, std::optional<std::size_t> parallelism);

// How long the shutdown waits for threads still running work.
std::chrono::seconds shutdown_grace(RuntimeShape shape);

}  // namespace fernquill::main
