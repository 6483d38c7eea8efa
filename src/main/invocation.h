#pragma once

#include <string>
#include <vector>

#include "base/environment.h"

namespace fernquill::main {

// What one run of the program was given: the arguments without the program
// name, the file name of the running executable and the environment.
struct Invocation {
  std::vector<std::string> args;
  std::string executable_name;
  base::Environment env;
};

// What a subcommand runner made of an invocation. A runner that claimed an
// invocation and failed throws its error instead.
enum class SubcommandOutcome { declined, claimed };

}  // namespace fernquill::main
