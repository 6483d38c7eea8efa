#pragma once

// The first line of every local companion connection: the endpoint's token
// and the one operation the client asks for.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/byte_stream.h"

namespace fernquill::companion {

enum class HandshakeOperation { attach, status, stop, release_nodes, resume_nodes };

std::string_view handshake_operation_name(HandshakeOperation operation) noexcept;

struct Handshake {
  std::string token;
  HandshakeOperation operation = HandshakeOperation::attach;

  friend bool operator==(const Handshake&, const Handshake&) = default;
};

// The daemon's answers to a handshake.
inline constexpr std::string_view kHandshakeAccepted = "OK\n";
inline constexpr std::string_view kHandshakeDenied = "DENIED\n";

// Line budgets of the bounded line reader.
inline constexpr std::size_t kHandshakeLineBudget = 1024;  // the daemon reading a handshake
inline constexpr std::size_t kAnswerLineBudget = 4096;     // a client reading the attach answer
inline constexpr std::size_t kControlReplyBudget = 8192;   // a client reading a control reply

// Parses a handshake line (without its line feed): one JSON object with the
// string members `token` and `operation` (one of the five names); other
// members are ignored. Nothing when the line is not such an object (not
// JSON, a missing, duplicate or mistyped member, an unknown operation,
// trailing text).
std::optional<Handshake> handshake_parse(std::string_view line);

// The compact object, token first, followed by one line feed.
std::string handshake_encode(const Handshake& handshake);

// Writes the encoded handshake completely.
boost::asio::awaitable<void> handshake_write(mcp::ByteStream& stream, Handshake handshake);

// Compares two tokens without an early exit: different lengths are unequal at
// once, equal lengths compare every byte.
bool token_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace fernquill::companion
