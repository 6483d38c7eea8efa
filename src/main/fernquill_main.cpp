#include <filesystem>
#include <string>
#include <vector>

#include "base/environment.h"
#include "main/program_main.h"

int main(int argc, char** argv) {
  fernquill::main::process_setup();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const std::string executable = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string();
  return fernquill::main::program_main(std::move(args), executable, fernquill::base::Environment::process());
}
