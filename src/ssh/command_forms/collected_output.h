#pragma once

// The whole output of a command run to completion, and how this library has
// a probe's output collected: the collecting runner lives in the command
// execution library above this one, which passes it in.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ssh/channel/native_channel.h"

namespace fernquill::ssh {

struct CollectedOutput {
  std::string out;  // standard output bytes
  std::string err;  // standard error bytes
  std::int32_t exit_code = 0;
};

// Runs `command_line` on an opened session channel (no input, no limit of
// its own) and gives its whole output, or fails.
using ChannelCollector =
    std::function<boost::asio::awaitable<CollectedOutput>(std::unique_ptr<NativeChannel> channel,
                                                          std::string command_line)>;

}  // namespace fernquill::ssh
