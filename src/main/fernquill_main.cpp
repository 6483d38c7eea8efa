#include <cstdio>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "base/log.h"
#include "config/local_catalog.h"

namespace {

constexpr std::string_view kTarget = "fernquill::main";

// Until the MCP server is built, the program loads and checks the local
// catalog (so configuration mistakes show up) and then refuses to serve.
int run() {
  using namespace fernquill;
  const base::Environment env = base::Environment::process();
  const config::LocalCatalogPaths paths = config::local_catalog_paths(env);
  const config::ServerCatalog catalog = config::local_catalog_load(paths, env);
  log::info(kTarget, "catalog loaded", {{"path", paths.catalog.string()}, {"servers", catalog.size()}});
  std::fputs("fernquill: the MCP server is not built yet\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("fernquill %s\n", FERNQUILL_VERSION);
    return 0;
  }
  fernquill::log::init_from_environment();
  try {
    return run();
  } catch (const fernquill::base::Error& error) {
    std::fprintf(stderr, "fernquill: %s\n", error.full().c_str());
    return 1;
  }
}
