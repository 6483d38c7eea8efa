#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent_script.h"
#include "file-agent/agent_hello.h"
#include "file-agent/agent_request.h"
#include "file-agent/agent_stream_decoder.h"

namespace fernquill::file_agent {
namespace {

using test::ByteScript;

// A scripted agent: its output is delivered to the decoder in the given
// chunks, and every frame that becomes whole is collected.
struct Delivery {
  std::vector<FileAgentFrame> frames;
  std::string error;
};

Delivery deliver(const Bytes& output, const std::vector<std::size_t>& cuts) {
  Delivery result;
  FileAgentStreamDecoder decoder;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(output.size());
  try {
    for (const std::size_t to : ends) {
      decoder.append(ByteView(output).subspan(from, to - from));
      from = to;
      while (auto frame = agent_stream_find_magic(decoder)) result.frames.push_back(std::move(*frame));
    }
  } catch (const FileAgentFrameError& e) {
    result.error = e.message();
  }
  return result;
}

Bytes sample_output() {
  return ByteScript()
      .raw("Last login: yesterday\r\n")
      .magic()
      .hello()
      .frame(4, 1, {})
      .frame(7, 1, Bytes{1, 0, 0, 0, 42, 1})
      .frame(5, 1, test::bytes_of("reply"))
      .take();
}

void expect_sample_frames(const Delivery& got) {
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.frames.size(), 4U);
  EXPECT_EQ(got.frames[0].kind, 1);
  EXPECT_EQ(got.frames[0].payload.size(), 10U);
  EXPECT_EQ(got.frames[1].kind, 4);
  EXPECT_EQ(got.frames[2].kind, 7);
  EXPECT_EQ(got.frames[2].payload, (Bytes{1, 0, 0, 0, 42, 1}));
  EXPECT_EQ(got.frames[3].kind, 5);
  EXPECT_EQ(got.frames[3].request_id, 1U);
  EXPECT_EQ(got.frames[3].payload, test::bytes_of("reply"));
}

TEST(AgentStreamDecoderTest, SameFramesWhereverTheOutputIsSplit) {
  const Bytes output = sample_output();
  expect_sample_frames(deliver(output, {}));
  for (std::size_t cut = 1; cut < output.size(); ++cut) {
    SCOPED_TRACE(cut);
    expect_sample_frames(deliver(output, {cut}));
  }
  std::vector<std::size_t> every_byte;
  for (std::size_t cut = 1; cut < output.size(); ++cut) every_byte.push_back(cut);
  expect_sample_frames(deliver(output, every_byte));
}

TEST(AgentStreamDecoderTest, MagicSplitAcrossReadsIsFound) {
  const Bytes output = ByteScript().raw("banner QL").raw("AG").hello().take();
  const Delivery got = deliver(output, {9});
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.frames.size(), 1U);
  EXPECT_EQ(got.frames[0].kind, 1);
}

TEST(AgentStreamDecoderTest, MagicMayBeginAfterAtMost64KiB) {
  const auto output_after = [](std::size_t skipped) {
    return ByteScript().repeat('x', skipped).magic().hello().take();
  };
  // Delivered at once and in 1000-byte reads: the count is the same.
  for (const bool in_chunks : {false, true}) {
    SCOPED_TRACE(in_chunks);
    const auto cuts_of = [&](const Bytes& output) {
      std::vector<std::size_t> cuts;
      if (in_chunks) {
        for (std::size_t at = 1000; at < output.size(); at += 1000) cuts.push_back(at);
      }
      return cuts;
    };
    const Bytes accepted = output_after(65536);
    const Delivery ok = deliver(accepted, cuts_of(accepted));
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.frames.size(), 1U);

    const Bytes refused = output_after(65537);
    const Delivery late = deliver(refused, cuts_of(refused));
    EXPECT_EQ(late.error, "malformed file-agent frame: no magic within the first 64 KiB of the stream");
    EXPECT_TRUE(late.frames.empty());
  }
}

TEST(AgentStreamDecoderTest, OutputWithoutMagicFailsOnce65537BytesArePassed) {
  FileAgentStreamDecoder decoder;
  const Bytes first(65539, 'x');
  decoder.append(first);
  // 65536 skipped and the last three kept for a magic that may be split.
  EXPECT_EQ(agent_stream_find_magic(decoder), std::nullopt);
  EXPECT_EQ(decoder.skipped, 65536U);
  EXPECT_EQ(decoder.unconsumed(), 3U);

  const Bytes one_more{'x'};
  decoder.append(one_more);
  try {
    agent_stream_find_magic(decoder);
    FAIL() << "65537 bytes without a magic were accepted";
  } catch (const FileAgentFrameError& e) {
    EXPECT_EQ(e.frame_kind(), FileAgentFrameError::Kind::malformed);
    EXPECT_EQ(e.message(), "malformed file-agent frame: no magic within the first 64 KiB of the stream");
  }
}

TEST(AgentStreamDecoderTest, RefusesLengthsOutsideTheHeaderAndTheLimit) {
  struct Case {
    const char* name;
    std::uint32_t length;
    std::string error;
  };
  const Case cases[] = {
      {"length 4", 4, "malformed file-agent frame: length is shorter than the header"},
      {"length 0", 0, "malformed file-agent frame: length is shorter than the header"},
      {"one above the limit", 1572865, "file-agent frame of 1572865 bytes exceeds the 1572864-byte limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the length has arrived: it is judged before the rest of the frame.
    const Delivery got = deliver(ByteScript().magic().u32(c.length).take(), {});
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(AgentStreamDecoderTest, AcceptsAFrameOfExactlyTheLimit) {
  const Bytes payload(1572864 - 5, 0x33);
  const Bytes output = ByteScript().magic().frame(5, 3, payload).take();
  const Delivery got = deliver(output, {100, 700000});
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.frames.size(), 1U);
  EXPECT_EQ(got.frames[0].payload, payload);
}

TEST(AgentStreamDecoderTest, PartialFrameConsumesNothingAndCompactionKeepsIt) {
  const Bytes output = ByteScript().magic().frame(5, 2, test::bytes_of("abcdef")).frame(4, 3, {}).take();
  FileAgentStreamDecoder decoder;
  decoder.append(ByteView(output).first(12));
  EXPECT_EQ(agent_stream_find_magic(decoder), std::nullopt);
  EXPECT_EQ(decoder.position, 4U);  // only the magic
  EXPECT_EQ(agent_stream_find_magic(decoder), std::nullopt);
  EXPECT_EQ(decoder.position, 4U);

  decoder.append(ByteView(output).subspan(12));
  EXPECT_EQ(decoder.position, 0U);  // the consumed magic was dropped
  auto first = agent_stream_find_magic(decoder);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload, test::bytes_of("abcdef"));
  auto second = agent_stream_find_magic(decoder);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->request_id, 3U);
  EXPECT_EQ(agent_stream_find_magic(decoder), std::nullopt);
  EXPECT_EQ(decoder.unconsumed(), 0U);
}

// A scripted agent on a long-lived stream: it checks the host's opening,
// then answers each REQUEST frame with ACCEPTED, one EVENT and a FINAL that
// carries the request's operation code, after a login banner.
Bytes scripted_agent_answer(const Bytes& host_input) {
  EXPECT_GE(host_input.size(), 4U);
  EXPECT_TRUE(std::equal(kAgentMagic.begin(), kAgentMagic.end(), host_input.begin()));
  FileAgentFrameReader reader{host_input, 4};
  const auto hello = agent_read_frame(reader);
  EXPECT_TRUE(hello.has_value() && hello->kind == 1);
  if (hello) {
    EXPECT_EQ(agent_decode_hello(hello->payload), (FileAgentHello{2, 0x37ff, 600000}));
  }

  ByteScript out;
  out.raw("motd: maintenance at noon\n").magic().hello();
  while (auto request = agent_read_frame(reader)) {
    EXPECT_EQ(request->kind, 2);
    out.frame(4, request->request_id, {});
    out.frame(7, request->request_id, Bytes{1, 0, 0, 0, 1, 1});
    out.frame(5, request->request_id, Bytes{request->payload.at(0)});
  }
  return out.take();
}

TEST(AgentStreamDecoderTest, RequestsAnsweredByAScriptedAgent) {
  // The first request opens the stream; later ones are bare frames.
  Bytes host_input = agent_encode_single_request(600000, 1, AgentStatRequest{false, "/etc"});
  const Bytes second =
      agent_encode_exec_frame(2, HostedCommand{0, "/bin/true", HostedArgv{}, std::nullopt, 1, 1, 1, std::nullopt});
  host_input.insert(host_input.end(), second.begin(), second.end());
  const Bytes answer = scripted_agent_answer(host_input);

  // Delivered three bytes at a time, as a slow channel would.
  std::vector<std::size_t> cuts;
  for (std::size_t at = 3; at < answer.size(); at += 3) cuts.push_back(at);
  const Delivery got = deliver(answer, cuts);
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.frames.size(), 7U);
  EXPECT_EQ(agent_decode_hello(got.frames[0].payload).version, 2);
  const std::uint8_t expected_kinds[] = {1, 4, 7, 5, 4, 7, 5};
  const std::uint32_t expected_ids[] = {0, 1, 1, 1, 2, 2, 2};
  for (std::size_t i = 0; i < got.frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.frames[i].kind, expected_kinds[i]);
    EXPECT_EQ(got.frames[i].request_id, expected_ids[i]);
  }
  EXPECT_EQ(got.frames[3].payload, (Bytes{5}));  // stat
  EXPECT_EQ(got.frames[6].payload, (Bytes{7}));  // exec
}

}  // namespace
}  // namespace fernquill::file_agent
