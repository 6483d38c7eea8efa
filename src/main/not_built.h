#pragma once

#include <string_view>

#include "base/error.h"

namespace fernquill::main {

// The error of a command whose subsystem is not part of this version:
// "<feature> is not built in this version of fernquill".
base::Error not_built(std::string_view feature);

}  // namespace fernquill::main
