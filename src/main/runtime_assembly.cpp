#include "main/runtime_assembly.h"

#include "ssh/pool/runtime_pools.h"

namespace fernquill::main {

ssh::SshRuntime build_local_ssh_runtime(const base::Environment& env) {
  ssh::SshRuntime runtime = ssh::build_ssh_runtime(env);
  ssh::NativeConnectConfig connect;
  connect.environment = env;
  ssh::install_runtime_pools(runtime, std::move(connect));
  return runtime;
}

}  // namespace fernquill::main
