#include "main/not_built.h"

#include <fmt/format.h>

namespace fernquill::main {

base::Error not_built(std::string_view feature) {
  return base::Error(fmt::format("{} is not built in this version of fernquill", feature),
                     base::ErrorKind::unsupported);
}

}  // namespace fernquill::main
