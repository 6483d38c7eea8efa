#include "main/program_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "base/error.h"
#include "main/async_main.h"
#include "main/error_report.h"
#include "main/program_runtime.h"
#include "main/runtime_shape.h"

namespace fernquill::main {
namespace {

void report(const std::exception_ptr& failure) {
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const base::Error& error) {
    text = error_report(error);
  } catch (const std::exception& error) {
    text = error_report(base::Error(error.what()));
  } catch (...) {
    text = "Error: unknown failure\n";
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void process_setup() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

int program_main(std::vector<std::string> args, std::string executable_name, base::Environment env) {
  const RuntimeShape shape = choose_runtime_shape(args, env);
  const std::size_t workers = worker_count(shape, available_parallelism());
  std::exception_ptr failure;
  try {
    ProgramRuntime runtime(workers);
    Invocation invocation{std::move(args), std::move(executable_name), std::move(env)};
    failure = runtime.run(async_main(std::move(invocation)));
    runtime.shutdown(shutdown_grace(shape));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) return 0;
  report(failure);
  return 1;
}

}  // namespace fernquill::main
