#pragma once

#include <string>
#include <vector>

#include "base/environment.h"

namespace fernquill::main {

// Standard streams closed at start are opened on /dev/null, and SIGPIPE is
// ignored, so a write to a closed pipe fails instead of ending the process.
void process_setup();

// The process entry: chooses the runtime shape, builds the runtime, runs the
// start-up sequence on it, shuts the runtime down and reports a failure on
// standard error. Returns the exit status (0 or 1).
int program_main(std::vector<std::string> args, std::string executable_name, base::Environment env);

}  // namespace fernquill::main
