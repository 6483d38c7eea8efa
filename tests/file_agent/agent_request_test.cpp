#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_script.h"
#include "file-agent/agent_frame.h"
#include "file-agent/agent_hello.h"
#include "file-agent/agent_request.h"

namespace fernquill::file_agent {
namespace {

using test::ByteScript;

// A field of a hosted command: its length, then its bytes.
Bytes field(ByteScript inner) {
  const Bytes content = inner.take();
  return ByteScript().u32(static_cast<std::uint32_t>(content.size())).bytes(content).take();
}

HostedCommand sandboxed_command() {
  HostedCommand command;
  command.requires_features = 0x400;
  command.program = "/bin/sh";
  command.arguments = HostedArgv{{"-c", "echo hi"}};
  command.stdin_bytes = "in";
  command.timeout_ms = 5000;
  command.kill_grace_ms = 200;
  command.confirm_ms = 100;
  command.sandbox = HostedSandbox{HostedSandboxProfile::workspace, true, "/w", {"/w"}, {"/srv"}};
  return command;
}

Bytes sandboxed_command_bytes() {
  return ByteScript()
      .u8(7)
      .u8(8)
      .bytes(field(ByteScript().u32(0x400)))
      .text("/bin/sh")
      .bytes(field(ByteScript().u8(1).u32(2).text("-c").text("echo hi")))
      .bytes(field(ByteScript().u8(1).raw("in")))
      .bytes(field(ByteScript().u64(5000)))
      .bytes(field(ByteScript().u32(200)))
      .bytes(field(ByteScript().u32(100)))
      .bytes(field(ByteScript().u8(1).u8(1).u8(1).text("/w").u32(1).text("/w").u32(1).text("/srv")))
      .take();
}

HostedCommand command_line_command() {
  HostedCommand command;
  command.program = "/bin/bash";
  command.arguments = HostedCommandLine{"ls -l"};
  command.timeout_ms = 1;
  command.kill_grace_ms = 2;
  command.confirm_ms = 3;
  return command;
}

Bytes command_line_command_bytes() {
  return ByteScript()
      .u8(7)
      .u8(7)
      .bytes(field(ByteScript().u32(0)))
      .text("/bin/bash")
      .bytes(field(ByteScript().u8(2).raw("ls -l")))
      .bytes(field(ByteScript().u8(0)))
      .bytes(field(ByteScript().u64(1)))
      .bytes(field(ByteScript().u32(2)))
      .bytes(field(ByteScript().u32(3)))
      .take();
}

Sha256Digest digest_of(std::uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

struct RequestCase {
  std::string name;
  AgentRequest request;
  Bytes payload;
};

std::vector<RequestCase> request_cases() {
  std::vector<RequestCase> cases;
  cases.push_back({"read", AgentReadRequest{"/etc/hosts", 3, 50, 65536, true},
                   ByteScript().u8(1).text("/etc/hosts").u64(3).u64(50).u32(65536).u8(1).take()});
  cases.push_back({"write",
                   AgentWriteRequest{true, "/tmp/a", "hi", ContentExpectation::sha256(digest_of(0x11))},
                   ByteScript().u8(2).u8(1).text("/tmp/a").text("hi").u8(2).repeat(0x11, 32).take()});
  cases.push_back({"edit", AgentEditRequest{false, "/tmp/b", "old", "new", ContentExpectation::absent()},
                   ByteScript().u8(3).u8(0).text("/tmp/b").text("old").text("new").u8(1).take()});
  cases.push_back({"list", AgentListRequest{"/var", 200}, ByteScript().u8(4).text("/var").u32(200).take()});
  cases.push_back({"stat", AgentStatRequest{true, "/x"}, ByteScript().u8(5).u8(1).text("/x").take()});
  cases.push_back({"search", AgentSearchRequest{true, false, "/log", "err.*", 100, 4096},
                   ByteScript().u8(6).u8(1).u8(0).text("/log").text("err.*").u32(100).u32(4096).take()});
  cases.push_back({"exec", AgentExecRequest{sandboxed_command()}, sandboxed_command_bytes()});
  cases.push_back({"authorized_inspect", AgentAuthorizedInspectRequest{"~/.ssh/authorized_keys"},
                   ByteScript().u8(8).text("~/.ssh/authorized_keys").take()});
  cases.push_back({"authorized_update",
                   AgentAuthorizedUpdateRequest{"/k",
                                                std::array<Sha256Digest, 2>{digest_of(1), digest_of(2)},
                                                AuthorizedKeysCreatePolicy::administrators_only,
                                                {"ssh-ed25519 AAAA one"},
                                                {"ssh-rsa BBBB two", "ssh-rsa CCCC three"}},
                   ByteScript()
                       .u8(9)
                       .text("/k")
                       .u8(1)
                       .repeat(1, 32)
                       .repeat(2, 32)
                       .u8(1)
                       .u32(1)
                       .text("ssh-ed25519 AAAA one")
                       .u32(2)
                       .text("ssh-rsa BBBB two")
                       .text("ssh-rsa CCCC three")
                       .take()});
  cases.push_back({"authorized_update",
                   AgentAuthorizedUpdateRequest{"/k", std::nullopt, AuthorizedKeysCreatePolicy::private_to_account,
                                                {}, {}},
                   ByteScript().u8(9).text("/k").u8(0).u8(2).u32(0).u32(0).take()});
  cases.push_back({"tail", AgentTailRequest{"/log", 10, "warn", AgentTailFollow{60000, 1048576, "done"}},
                   ByteScript()
                       .u8(10)
                       .text("/log")
                       .u32(10)
                       .u8(1)
                       .text("warn")
                       .u8(1)
                       .u64(60000)
                       .u32(1048576)
                       .u8(1)
                       .text("done")
                       .take()});
  cases.push_back({"tail", AgentTailRequest{"/log", 5, std::nullopt, std::nullopt},
                   ByteScript().u8(10).text("/log").u32(5).u8(0).u8(0).take()});
  const std::string job_id = "0123456789abcdef0123456789ABCDEF";
  cases.push_back({"job_start", AgentJobStartRequest{job_id, command_line_command(), 90000, 1024},
                   ByteScript()
                       .u8(11)
                       .text(job_id)
                       .bytes(field(ByteScript().bytes(command_line_command_bytes())))
                       .u8(1)
                       .u64(90000)
                       .u64(1024)
                       .take()});
  cases.push_back({"job_query",
                   AgentJobQueryRequest{AgentJobAction::output, job_id, AgentJobStream::stderr_stream, 77, 65536},
                   ByteScript().u8(12).u8(1).u8(1).text(job_id).u8(1).u64(77).u32(65536).take()});
  cases.push_back({"job_query",
                   AgentJobQueryRequest{AgentJobAction::list, std::nullopt, AgentJobStream::stdout_stream, 0, 0},
                   ByteScript().u8(12).u8(2).u8(0).u8(0).u64(0).u32(0).take()});
  return cases;
}

TEST(AgentRequestTest, EveryRequestKindEncodesItsFieldsInWireOrder) {
  for (const RequestCase& c : request_cases()) {
    SCOPED_TRACE(c.name);
    Bytes payload;
    agent_encode_request(payload, c.request);
    EXPECT_EQ(payload, c.payload);
    EXPECT_EQ(agent_request_name(c.request), c.name);
    EXPECT_EQ(payload.front(), agent_request_code(c.request));
    EXPECT_GE(agent_request_size_bound(c.request), payload.size());
  }
}

TEST(AgentRequestTest, SizeBoundCoversLargeAndManyFields) {
  HostedCommand many = sandboxed_command();
  many.arguments = HostedArgv{std::vector<std::string>(500, "")};
  many.sandbox->writable.assign(300, "/");
  many.stdin_bytes = std::string(10000, 'i');
  const AgentRequest requests[] = {
      AgentExecRequest{many},
      AgentJobStartRequest{"", many, std::nullopt, 0},
      AgentAuthorizedUpdateRequest{"/k", std::nullopt, AuthorizedKeysCreatePolicy::private_to_account,
                                   std::vector<std::string>(400, ""), std::vector<std::string>(400, "x")},
      AgentTailRequest{"", 1, "", AgentTailFollow{1, 1, ""}},
      AgentJobQueryRequest{AgentJobAction::status, "", AgentJobStream::stdout_stream, 0, 0},
  };
  for (const AgentRequest& request : requests) {
    SCOPED_TRACE(agent_request_name(request));
    Bytes payload;
    agent_encode_request(payload, request);
    EXPECT_GE(agent_request_size_bound(request), payload.size());
  }
}

TEST(AgentRequestTest, SingleRequestIsTheOpeningAndOneRequestFrame) {
  const AgentRequest request = AgentListRequest{"/var", 200};
  const Bytes input = agent_encode_single_request(600000, 42, request);
  Bytes payload;
  agent_encode_request(payload, request);
  const Bytes expected = ByteScript().bytes(agent_encode_hello(600000)).frame(2, 42, payload).take();
  EXPECT_EQ(input, expected);
}

TEST(AgentRequestTest, ExecFrameIsOneRequestFrameOfTheHostedCommand) {
  const Bytes frame = agent_encode_exec_frame(5, sandboxed_command());
  EXPECT_EQ(frame, ByteScript().frame(2, 5, sandboxed_command_bytes()).take());
}

TEST(AgentRequestTest, WriteAboveTheFrameLimitIsRefusedBeforeEncoding) {
  // Path "/p" and data make a size bound of exactly the limit plus one.
  AgentWriteRequest write{false, "/p", std::string(134217728 - 64 - 2 + 1, 'd'), ContentExpectation::none_expected()};
  AgentRequest request = std::move(write);
  EXPECT_EQ(agent_request_size_bound(request), 134217729U);
  try {
    agent_encode_single_request(0, 1, request);
    FAIL() << "an oversized write was encoded";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "file-agent write request of 134217729 bytes exceeds the 134217728-byte frame limit");
  }

  std::get<AgentWriteRequest>(request).data.pop_back();
  EXPECT_EQ(agent_request_size_bound(request), 134217728U);
  const Bytes input = agent_encode_single_request(0, 1, request);
  const std::size_t payload_size = 1 + 1 + (4 + 2) + (4 + std::get<AgentWriteRequest>(request).data.size()) + 1;
  ASSERT_EQ(input.size(), 23 + 4 + 5 + payload_size);
  EXPECT_EQ(agent_get_u32(input.data() + 23), payload_size + 5);
  EXPECT_EQ(input[27], 2);
  EXPECT_EQ(input.back(), 0);  // no expectation
}

}  // namespace
}  // namespace fernquill::file_agent
