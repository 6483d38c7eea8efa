#include "file-agent/agent_request.h"

#include <iterator>

#include <fmt/format.h>

#include "file-agent/agent_frame.h"
#include "file-agent/agent_hello.h"
#include "file-agent/agent_size.h"

namespace fernquill::file_agent {

namespace {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void put_expectation(Bytes& buffer, const ContentExpectation& expected) {
  agent_put_u8(buffer, static_cast<std::uint8_t>(expected.kind));
  if (expected.kind == ContentExpectation::Kind::sha256) {
    buffer.insert(buffer.end(), expected.digest.begin(), expected.digest.end());
  }
}

void put_optional_text(Bytes& buffer, const std::optional<std::string>& text) {
  agent_put_flag(buffer, text.has_value());
  if (text) agent_put_bytes(buffer, *text);
}

void put_list(Bytes& buffer, const std::vector<std::string>& entries) {
  agent_put_u32(buffer, agent_field_length(entries.size()));
  for (const auto& entry : entries) agent_put_bytes(buffer, entry);
}

std::size_t add(std::size_t a, std::size_t b) noexcept { return saturating_add(a, b); }

std::size_t lines_bound(const std::vector<std::string>& lines) noexcept {
  std::size_t total = 0;
  for (const auto& line : lines) total = add(total, add(line.size(), 4));
  return total;
}

std::size_t optional_size(const std::optional<std::string>& text) noexcept { return text ? text->size() : 0; }

// Checks the size, then writes the REQUEST frame: a length placeholder, kind
// and id, the payload, and the length once it is known.
template <typename Encode>
void append_request_frame(Bytes& out, std::uint32_t request_id, std::string_view name, std::size_t bound,
                          Encode encode) {
  if (bound > kAgentOutgoingFrameMax) throw agent_request_too_large_error(name, bound);
  out.reserve(out.size() + bound + 9);
  const std::size_t start = out.size();
  agent_put_frame_header(out, 0, frame_kind::request, request_id);
  encode(out);
  const std::size_t length = out.size() - start - 4;
  if (length > kAgentOutgoingFrameMax) {
    out.resize(start);
    throw agent_request_too_large_error(name, length);
  }
  agent_patch_u32(out, start, static_cast<std::uint32_t>(length));
}

}  // namespace

std::string_view agent_request_name(const AgentRequest& request) noexcept {
  static constexpr std::string_view kNames[] = {
      "read", "write", "edit", "list", "stat", "search", "exec", "authorized_inspect", "authorized_update",
      "tail", "job_start", "job_query",
  };
  static_assert(std::size(kNames) == std::variant_size_v<AgentRequest>);
  const std::size_t index = request.index();
  return index < std::size(kNames) ? kNames[index] : std::string_view("unknown");
}

std::uint8_t agent_request_code(const AgentRequest& request) noexcept {
  return static_cast<std::uint8_t>(request.index() + 1);
}

void agent_encode_request(Bytes& buffer, const AgentRequest& request) {
  if (const auto* exec = std::get_if<AgentExecRequest>(&request)) {
    // The hosted command's payload begins with its own operation code.
    agent_encode_hosted_command(buffer, exec->command);
    return;
  }
  agent_put_u8(buffer, agent_request_code(request));
  std::visit(
      Overloaded{
          [&](const AgentReadRequest& r) {
            agent_put_bytes(buffer, r.path);
            agent_put_u64(buffer, r.start_line);
            agent_put_u64(buffer, r.line_count);
            agent_put_u32(buffer, r.byte_limit);
            agent_put_flag(buffer, r.want_digest);
          },
          [&](const AgentWriteRequest& r) {
            agent_put_flag(buffer, r.create_parents);
            agent_put_bytes(buffer, r.path);
            agent_put_bytes(buffer, r.data);
            put_expectation(buffer, r.expected);
          },
          [&](const AgentEditRequest& r) {
            agent_put_flag(buffer, r.replace_all);
            agent_put_bytes(buffer, r.path);
            agent_put_bytes(buffer, r.old_text);
            agent_put_bytes(buffer, r.new_text);
            put_expectation(buffer, r.expected);
          },
          [&](const AgentListRequest& r) {
            agent_put_bytes(buffer, r.path);
            agent_put_u32(buffer, r.limit);
          },
          [&](const AgentStatRequest& r) {
            agent_put_flag(buffer, r.follow_links);
            agent_put_bytes(buffer, r.path);
          },
          [&](const AgentSearchRequest& r) {
            agent_put_flag(buffer, r.regex);
            agent_put_flag(buffer, r.ignore_case);
            agent_put_bytes(buffer, r.path);
            agent_put_bytes(buffer, r.pattern);
            agent_put_u32(buffer, r.max_matches);
            agent_put_u32(buffer, r.max_reply_bytes);
          },
          [&](const AgentExecRequest&) {},
          [&](const AgentAuthorizedInspectRequest& r) { agent_put_bytes(buffer, r.path); },
          [&](const AgentAuthorizedUpdateRequest& r) {
            agent_put_bytes(buffer, r.path);
            agent_put_flag(buffer, r.expected_version.has_value());
            if (r.expected_version) {
              for (const auto& digest : *r.expected_version) buffer.insert(buffer.end(), digest.begin(), digest.end());
            }
            // The agent numbers the policies from 1.
            agent_put_u8(buffer, static_cast<std::uint8_t>(static_cast<std::uint8_t>(r.create_policy) + 1));
            put_list(buffer, r.add);
            put_list(buffer, r.remove);
          },
          [&](const AgentTailRequest& r) {
            agent_put_bytes(buffer, r.path);
            agent_put_u32(buffer, r.lines);
            put_optional_text(buffer, r.grep);
            agent_put_flag(buffer, r.follow.has_value());
            if (r.follow) {
              agent_put_u64(buffer, r.follow->duration_ms);
              agent_put_u32(buffer, r.follow->byte_budget);
              put_optional_text(buffer, r.follow->until);
            }
          },
          [&](const AgentJobStartRequest& r) {
            agent_put_bytes(buffer, r.job_id);
            const std::size_t at = buffer.size();
            agent_put_u32(buffer, 0);
            agent_encode_hosted_command(buffer, r.command);
            agent_patch_u32(buffer, at, agent_field_length(buffer.size() - at - 4));
            agent_put_flag(buffer, r.max_runtime_ms.has_value());
            if (r.max_runtime_ms) agent_put_u64(buffer, *r.max_runtime_ms);
            agent_put_u64(buffer, r.log_limit_bytes);
          },
          [&](const AgentJobQueryRequest& r) {
            agent_put_u8(buffer, static_cast<std::uint8_t>(r.action));
            put_optional_text(buffer, r.job_id);
            agent_put_u8(buffer, static_cast<std::uint8_t>(r.stream));
            agent_put_u64(buffer, r.offset);
            agent_put_u32(buffer, r.max_bytes);
          },
      },
      request);
}

std::size_t agent_request_size_bound(const AgentRequest& request) noexcept {
  return std::visit(
      Overloaded{
          [](const AgentReadRequest& r) { return add(r.path.size(), 64); },
          [](const AgentWriteRequest& r) { return add(add(r.path.size(), r.data.size()), 64); },
          [](const AgentEditRequest& r) {
            return add(add(add(r.path.size(), r.old_text.size()), r.new_text.size()), 64);
          },
          [](const AgentListRequest& r) { return add(r.path.size(), 64); },
          [](const AgentStatRequest& r) { return add(r.path.size(), 64); },
          [](const AgentSearchRequest& r) { return add(add(r.path.size(), r.pattern.size()), 64); },
          [](const AgentExecRequest& r) { return agent_hosted_command_size_bound(r.command); },
          [](const AgentAuthorizedInspectRequest& r) { return add(r.path.size(), 64); },
          [](const AgentAuthorizedUpdateRequest& r) {
            return add(add(add(r.path.size(), lines_bound(r.add)), lines_bound(r.remove)), 128);
          },
          [](const AgentTailRequest& r) {
            const std::size_t until = r.follow ? optional_size(r.follow->until) : 0;
            return add(add(add(r.path.size(), optional_size(r.grep)), until), 96);
          },
          [](const AgentJobStartRequest& r) {
            return add(add(r.job_id.size(), agent_hosted_command_size_bound(r.command)), 64);
          },
          [](const AgentJobQueryRequest& r) { return add(optional_size(r.job_id), 96); },
      },
      request);
}

base::Error agent_request_too_large_error(std::string_view name, std::size_t size) {
  return base::Error(fmt::format("file-agent {} request of {} bytes exceeds the {}-byte frame limit", name, size,
                                 kAgentOutgoingFrameMax),
                     base::ErrorKind::invalid_input);
}

Bytes agent_encode_single_request(std::uint32_t time_limit_ms, std::uint32_t request_id,
                                  const AgentRequest& request) {
  Bytes out = agent_encode_hello(time_limit_ms);
  append_request_frame(out, request_id, agent_request_name(request), agent_request_size_bound(request),
                       [&](Bytes& buffer) { agent_encode_request(buffer, request); });
  return out;
}

Bytes agent_encode_exec_frame(std::uint32_t request_id, const HostedCommand& command) {
  Bytes out;
  append_request_frame(out, request_id, "exec", agent_hosted_command_size_bound(command),
                       [&](Bytes& buffer) { agent_encode_hosted_command(buffer, command); });
  return out;
}

}  // namespace fernquill::file_agent
