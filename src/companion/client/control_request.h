#pragma once

// One control operation ("status", "stop", "release_nodes", "resume_nodes")
// sent to the running companion daemon of a profile.

#include <filesystem>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "companion/ipc/handshake.h"

namespace fernquill::companion {

inline constexpr std::string_view kReplyDeadline = "deadline has elapsed";
inline constexpr std::string_view kControlFailed = "companion control failed";
inline constexpr std::string_view kStopNotReleased =
    "companion accepted stop but has not released ownership; inspect before retrying";

// Attaches with `operation`, reads the daemon's one-line JSON reply (within
// 5 s, at most 8192 bytes) and returns it when its `success` is true. A
// refusal fails with the reply's `error` text, or kControlFailed. After an
// accepted "stop" it waits up to 15 s until the daemon has given up the
// profile's companion (the lock is free, or another daemon publishes its
// endpoint) and returns the reply with `stopped` set to true. Never starts a
// daemon.
boost::asio::awaitable<nlohmann::json> companion_control_request(std::filesystem::path profile_path,
                                                                 HandshakeOperation operation);

// The same for the daemon that runs `executable` (the request above asks the
// daemon of the running program).
boost::asio::awaitable<nlohmann::json> companion_control_request_for(std::filesystem::path profile_path,
                                                                     std::filesystem::path executable,
                                                                     HandshakeOperation operation);

}  // namespace fernquill::companion
