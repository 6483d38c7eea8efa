#pragma once

// The SSH runtime of the local server: the catalog, the host-local execution
// routes and the network state loaded in this order, then the connection
// pools. Its background work and orderly shutdown are the SSH layer's
// (ssh/runtime/runtime_shutdown.h).

#include "base/environment.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::main {

// Loads the local catalog (FERNQUILL_CONFIG_PATH, FERNQUILL_ENV_PATH), then
// the execution routes (FERNQUILL_EXECUTION_ROUTES), then the network state,
// and installs the connection pools. The first failure is thrown unchanged
// and nothing is kept.
ssh::SshRuntime build_local_ssh_runtime(const base::Environment& env);

}  // namespace fernquill::main
