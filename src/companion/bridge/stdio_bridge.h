#pragma once

// The stdio launch of the main program: the process becomes the bridge
// between the MCP client on standard input and output and the companion
// daemon of its profile.

#include <filesystem>

namespace fernquill::companion {

// Runs the stdio bridge for the private companion profile at `profile_path`
// (the path given to --client-config, or the derived local profile) until
// standard input ends or SIGTERM/SIGINT arrives, and returns normally then.
// Standard output is taken over for protocol lines only: descriptor 1 is
// pointed at standard error first, so stray writes cannot corrupt the
// stream. Throws base::Error when the relay fails (the client's output is
// gone, or the release gate or release check fails); the caller reports it
// on standard error and exits non-zero. Call once, from the main thread,
// before other threads write to standard output.
void run_stdio_bridge(const std::filesystem::path& profile_path);

}  // namespace fernquill::companion
