#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent_script.h"
#include "file-agent/agent_stream_decoder.h"

namespace fernquill::file_agent {
namespace {

using test::ByteScript;

// A scripted agent: its output is delivered to the decoder in the given
// pieces, and every frame that becomes whole is collected.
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
  for (const bool in_pieces : {false, true}) {
    SCOPED_TRACE(in_pieces);
    const auto cuts_of = [&](const Bytes& output) {
      std::vector<std::size_t> cuts;
      if (in_pieces) {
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

}  // namespace
}  // namespace fernquill::file_agent
