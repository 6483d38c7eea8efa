#include "main/error_report.h"

#include <fmt/format.h>

namespace fernquill::main {

std::string error_report(const base::Error& error) {
  const auto& chain = error.chain();
  std::string out = fmt::format("Error: {}\n", chain.front());
  if (chain.size() < 2) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    out += fmt::format("    {}\n", chain[1]);
    return out;
  }
  for (std::size_t i = 1; i < chain.size(); ++i) out += fmt::format("{:>5}: {}\n", i - 1, chain[i]);
  return out;
}

}  // namespace fernquill::main
