#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
    std::printf("fernquill %s\n", FERNQUILL_VERSION);
    return 0;
  }
  std::fputs("fernquill: the MCP server is not built yet\n", stderr);
  return 1;
}
