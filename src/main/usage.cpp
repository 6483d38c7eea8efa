#include "main/usage.h"

#include <fmt/format.h>

#include "main/server_options.h"

namespace fernquill::main {

std::string usage_text() {
  return fmt::format(
      "fernquill [--transport stdio|http] [--bind 127.0.0.1:8000] [--path /mcp]\n"
      "fernquill --client-config <private-profile.json>\n"
      "fernquill setup --endpoint <https://center> [--clients auto|codex,snow,pi,claude-desktop,claude-code]\n"
      "fernquill center init|status|enroll-code|subjects|revoke|freeze|unfreeze (`fernquill center` lists their "
      "options)\n"
      "\n"
      "HTTP: FERNQUILL_HTTP_BEARER_TOKEN is required, loopback binds included. FERNQUILL_HTTP_ALLOWED_ORIGINS lists "
      "extra browser origins ({},...); FERNQUILL_HTTP_ALLOWED_HOSTS lists extra Host values accepted behind a proxy "
      "or on a non-loopback bind. Set FERNQUILL_CATALOG_EXPORT=true to enable authenticated companion "
      "synchronization.",
      kExampleOrigin);
}

}  // namespace fernquill::main
