#include "main/runtime_shape.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <variant>

#include "base/error.h"
#include "main/server_options.h"

namespace fernquill::main {
namespace {

// The cgroup v2 CPU quota ("max" or "<quota> <period>"), rounded up to
// whole processors; nothing when there is no limit or it cannot be read.
std::optional<std::size_t> cgroup_cpu_quota() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  if (!file) return std::nullopt;
  std::string quota;
  double period = 0;
  if (!(file >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  double limit = 0;
  std::istringstream(quota) >> limit;
  if (limit <= 0) return std::nullopt;
  return static_cast<std::size_t>(std::max(1.0, std::ceil(limit / period)));
}

}  // namespace

RuntimeShape choose_runtime_shape(const std::vector<std::string>& args, const base::Environment& env) {
  if (!args.empty() && args.front() == "--companion-daemon") return RuntimeShape::companion_daemon;
  try {
    const ServerLaunch launch = parse_server_options(args, env);
    if (std::holds_alternative<HttpLaunch>(launch)) return RuntimeShape::http_server;
  } catch (const base::Error&) {
    // Reported by the start-up sequence when it parses the options again.
  }
  return RuntimeShape::single_threaded;
}

std::optional<std::size_t> available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  auto processors = static_cast<std::size_t>(count);
  if (const auto quota = cgroup_cpu_quota()) processors = std::min(processors, *quota);
  return processors;
}

std::size_t worker_count(RuntimeShape shape, std::optional<std::size_t> parallelism) {
  std::size_t upper = 0;
  switch (shape) {
    case RuntimeShape::single_threaded: return 0;
    case RuntimeShape::companion_daemon: upper = 8; break;
    case RuntimeShape::http_server: upper = 16; break;
  }
  if (!parallelism || *parallelism < 4) return 4;
  return std::min(*parallelism, upper);
}

std::chrono::seconds shutdown_grace(RuntimeShape shape) {
  return shape == RuntimeShape::http_server ? std::chrono::seconds(15) : std::chrono::seconds(1);
}

}  // namespace fernquill::main
