#pragma once

// The requests the host sends to the file agent, and their encoding as
// REQUEST frames.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "file-agent/agent_fields.h"
#include "file-agent/hosted_command.h"

namespace fernquill::file_agent {

using Sha256Digest = std::array<std::uint8_t, 32>;

// What the file must hold before a write or edit replaces it.
struct ContentExpectation {
  enum class Kind : std::uint8_t { none = 0, absent = 1, sha256 = 2 };

  Kind kind = Kind::none;
  Sha256Digest digest{};  // with Kind::sha256

  static ContentExpectation none_expected() { return {}; }
  static ContentExpectation absent() { return {Kind::absent, {}}; }
  static ContentExpectation sha256(const Sha256Digest& digest) { return {Kind::sha256, digest}; }
};

struct AgentReadRequest {
  std::string path;
  std::uint64_t start_line = 1;
  std::uint64_t line_count = 0;
  std::uint32_t byte_limit = 0;
  bool want_digest = false;
};

struct AgentWriteRequest {
  bool create_parents = false;
  std::string path;
  std::string data;
  ContentExpectation expected;
};

struct AgentEditRequest {
  bool replace_all = false;
  std::string path;
  std::string old_text;
  std::string new_text;
  ContentExpectation expected;
};

struct AgentListRequest {
  std::string path;
  std::uint32_t limit = 0;
};

struct AgentStatRequest {
  bool follow_links = false;
  std::string path;
};

struct AgentSearchRequest {
  bool regex = false;
  bool ignore_case = false;
  std::string path;
  std::string pattern;
  std::uint32_t max_matches = 0;
  std::uint32_t max_reply_bytes = 0;
};

struct AgentExecRequest {
  HostedCommand command;
};

struct AgentAuthorizedInspectRequest {
  std::string path;
};

// Who may read an authorized-keys file the update has to create.
enum class AuthorizedKeysCreatePolicy : std::uint8_t { administrators_only = 0, private_to_account = 1 };

struct AgentAuthorizedUpdateRequest {
  std::string path;
  // The version the file must still have: two digests.
  std::optional<std::array<Sha256Digest, 2>> expected_version;
  AuthorizedKeysCreatePolicy create_policy = AuthorizedKeysCreatePolicy::private_to_account;
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

struct AgentTailFollow {
  std::uint64_t duration_ms = 0;
  std::uint32_t byte_budget = 0;
  std::optional<std::string> until;
};

struct AgentTailRequest {
  std::string path;
  std::uint32_t lines = 0;
  std::optional<std::string> grep;
  std::optional<AgentTailFollow> follow;
};

struct AgentJobStartRequest {
  std::string job_id;
  HostedCommand command;
  std::optional<std::uint64_t> max_runtime_ms;
  std::uint64_t log_limit_bytes = 0;
};

enum class AgentJobAction : std::uint8_t { status = 0, output = 1, list = 2, cancel = 3 };
enum class AgentJobStream : std::uint8_t { stdout_stream = 0, stderr_stream = 1 };

struct AgentJobQueryRequest {
  AgentJobAction action = AgentJobAction::status;
  std::optional<std::string> job_id;
  AgentJobStream stream = AgentJobStream::stdout_stream;
  std::uint64_t offset = 0;
  std::uint32_t max_bytes = 0;
};

// In operation-code order: a request's index plus one is its code.
using AgentRequest =
    std::variant<AgentReadRequest, AgentWriteRequest, AgentEditRequest, AgentListRequest, AgentStatRequest,
                 AgentSearchRequest, AgentExecRequest, AgentAuthorizedInspectRequest, AgentAuthorizedUpdateRequest,
                 AgentTailRequest, AgentJobStartRequest, AgentJobQueryRequest>;

// The request's name in messages ("read", "exec", "job_start", ...).
std::string_view agent_request_name(const AgentRequest& request) noexcept;
// The operation code, the payload's first byte (1 to 12).
std::uint8_t agent_request_code(const AgentRequest& request) noexcept;

// Appends the operation code and the request's fields in wire order.
void agent_encode_request(Bytes& buffer, const AgentRequest& request);

// At least the length agent_encode_request writes; saturates at the largest
// size value.
std::size_t agent_request_size_bound(const AgentRequest& request) noexcept;

// "file-agent {name} request of {size} bytes exceeds the 134217728-byte frame limit"
base::Error agent_request_too_large_error(std::string_view name, std::size_t size);

// The whole standard input of a one-shot run: the magic, the host's HELLO
// and one REQUEST frame. Throws agent_request_too_large_error.
Bytes agent_encode_single_request(std::uint32_t time_limit_ms, std::uint32_t request_id,
                                  const AgentRequest& request);

// One REQUEST frame of a hosted command, for a stream already opened.
Bytes agent_encode_exec_frame(std::uint32_t request_id, const HostedCommand& command);

}  // namespace fernquill::file_agent
