#include "companion/daemon/daemon_main.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/error.h"
#include "companion/daemon/daemon_mode.h"

namespace fernquill::companion {

namespace {

std::filesystem::path profile_argument(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "--companion-daemon" && args[1] == "--client-config" && !args[2].empty()) {
    return args[2];
  }
  throw base::Error("--companion-daemon needs --client-config and a profile path", base::ErrorKind::invalid_input);
}

}  // namespace

void companion_daemon_run(const std::vector<std::string>& args, const base::Environment& env,
                          ToolServerFactory factory) {
  DaemonModeOptions options;
  options.build_services = ssh_services_builder(std::move(factory));
  options.env = env;
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, companion_daemon_mode(profile_argument(args), std::move(options)),
                                    boost::asio::use_future);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& worker : workers) worker.join();
  done.get();
}

}  // namespace fernquill::companion
