#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent_script.h"
#include "file-agent/agent_errors.h"
#include "file-agent/agent_fields.h"
#include "file-agent/agent_frame.h"
#include "file-agent/agent_hello.h"

namespace fernquill::file_agent {
namespace {

using test::ByteScript;

TEST(AgentHelloTest, HostOpeningBytesAreExact) {
  const Bytes expected{'Q',  'L',  'A',  'G',  0x00, 0x00, 0x00, 0x0f, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x02, 0x00, 0x00, 0x37, 0xff, 0x00, 0x09, 0x27, 0xc0};
  EXPECT_EQ(agent_encode_hello(600000), expected);
}

TEST(AgentHelloTest, DecodesTheFirstTenBytesAndRefusesFewer) {
  const Bytes twelve = ByteScript().u16(2).u32(0x37ff).u32(999).u16(0xbeef).take();
  EXPECT_EQ(agent_decode_hello(twelve), (FileAgentHello{2, 0x37ff, 999}));

  const Bytes nine(twelve.begin(), twelve.begin() + 9);
  try {
    agent_decode_hello(nine);
    FAIL() << "a 9-byte HELLO was accepted";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "file-agent HELLO is shorter than 10 bytes");
  }
}

TEST(AgentMagicTest, FindsTheFirstOccurrence) {
  EXPECT_EQ(agent_magic_position(test::bytes_of("QLAG")), std::optional<std::size_t>(0));
  EXPECT_EQ(agent_magic_position(test::bytes_of("QLQLAGQLAG")), std::optional<std::size_t>(2));
  EXPECT_EQ(agent_magic_position(test::bytes_of("QLA")), std::nullopt);
  EXPECT_EQ(agent_magic_position(Bytes{}), std::nullopt);
}

// Reads frames out of `data` until the end or an error; the error's message,
// or "" at a clean end, and the frames read before it.
struct ReadAll {
  std::vector<FileAgentFrame> frames;
  std::string error;
  std::optional<FileAgentFrameError::Kind> kind;
};

ReadAll read_all(const Bytes& data) {
  ReadAll result;
  FileAgentFrameReader reader{data, 0};
  try {
    while (auto frame = agent_read_frame(reader)) result.frames.push_back(std::move(*frame));
  } catch (const FileAgentFrameError& e) {
    result.error = e.message();
    result.kind = e.frame_kind();
  }
  return result;
}

TEST(AgentReadFrameTest, ReadsFramesInOrderUntilTheEnd) {
  const Bytes data = ByteScript().frame(5, 7, test::bytes_of("abc")).frame(4, 9, {}).take();
  const ReadAll result = read_all(data);
  EXPECT_EQ(result.error, "");
  ASSERT_EQ(result.frames.size(), 2U);
  EXPECT_EQ(result.frames[0].kind, 5);
  EXPECT_EQ(result.frames[0].request_id, 7U);
  EXPECT_EQ(result.frames[0].payload, test::bytes_of("abc"));
  EXPECT_EQ(result.frames[1].kind, 4);
  EXPECT_EQ(result.frames[1].request_id, 9U);
  EXPECT_TRUE(result.frames[1].payload.empty());
}

TEST(AgentReadFrameTest, ReportsEachBrokenFrameWithItsSentence) {
  const Bytes whole = ByteScript().frame(5, 1, test::bytes_of("payload")).take();
  struct Case {
    const char* name;
    Bytes data;
    std::string error;
  };
  const std::string truncated = "file-agent stream ended inside a frame";
  const Case cases[] = {
      {"two length bytes", Bytes(whole.begin(), whole.begin() + 2), truncated},
      {"inside kind and id", Bytes(whole.begin(), whole.begin() + 7), truncated},
      {"inside the payload", Bytes(whole.begin(), whole.end() - 1), truncated},
      {"length 4", ByteScript().u32(4).u8(5).u32(1).take(),
       "malformed file-agent frame: length is shorter than the header"},
      {"length 0", ByteScript().u32(0).take(), "malformed file-agent frame: length is shorter than the header"},
      {"one above the limit", ByteScript().u32(1572865).take(),
       "file-agent frame of 1572865 bytes exceeds the 1572864-byte limit"},
      {"largest length", ByteScript().u32(0xffffffff).take(),
       "file-agent frame of 4294967295 bytes exceeds the 1572864-byte limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadAll result = read_all(c.data);
    EXPECT_TRUE(result.frames.empty());
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(AgentReadFrameTest, AcceptsAFrameOfExactlyTheLimit) {
  const Bytes payload(1572864 - 5, 0x5a);
  const Bytes data = ByteScript().frame(5, 1, payload).take();
  const ReadAll result = read_all(data);
  EXPECT_EQ(result.error, "");
  ASSERT_EQ(result.frames.size(), 1U);
  EXPECT_EQ(result.frames[0].payload.size(), payload.size());
}

TEST(AgentFrameErrorTest, CarriesItsValues) {
  const auto large = FileAgentFrameError::too_large(2000000, 1572864);
  EXPECT_EQ(large.frame_kind(), FileAgentFrameError::Kind::too_large);
  EXPECT_EQ(large.len(), 2000000U);
  EXPECT_EQ(large.max(), 1572864U);
  const auto io = FileAgentFrameError::io(base::Error::from_errno(5));
  EXPECT_EQ(io.message(), "reading file-agent frame: " + base::Error::from_errno(5).message());
}

TEST(AgentReplyReadContextTest, WrapsOnlyFrameErrors) {
  const base::Error wrapped = agent_reply_read_context(FileAgentFrameError::truncated());
  EXPECT_EQ(wrapped.message(), "reading the file-agent reply");
  EXPECT_EQ(wrapped.full(), "reading the file-agent reply: file-agent stream ended inside a frame");

  const base::Error other = agent_reply_read_context(base::Error("connection lost"));
  EXPECT_EQ(other.full(), "connection lost");
}

TEST(AgentFieldReaderTest, ReadsFieldsAndAdvances) {
  const Bytes payload = ByteScript().text("héllo").text(std::string("\xff\x00", 2)).u8(9).take();
  AgentFieldCursor cursor(payload);
  EXPECT_EQ(agent_read_text_field(cursor), "héllo");
  const ByteView raw = agent_read_bytes_field(cursor);
  EXPECT_EQ(std::string(as_text(raw)), std::string("\xff\x00", 2));
  EXPECT_EQ(cursor.remaining(), 1U);
}

TEST(AgentFieldReaderTest, RefusesShortFieldsAndInvalidText) {
  const std::string short_error = "file-agent payload ends before its last field";
  struct Case {
    const char* name;
    Bytes payload;
    std::string error;
  };
  const Case cases[] = {
      {"three length bytes", Bytes{0, 0, 0}, short_error},
      {"length past the end", ByteScript().u32(4).raw("abc").take(), short_error},
      {"huge length", ByteScript().u32(0xffffffff).raw("abc").take(), short_error},
      {"lone continuation byte", ByteScript().text("ab\x80").take(), "file-agent text field is not UTF-8"},
      {"encoded surrogate", ByteScript().text("\xed\xa0\x80").take(), "file-agent text field is not UTF-8"},
      {"overlong slash", ByteScript().text("\xc0\xaf").take(), "file-agent text field is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentFieldCursor cursor(c.payload);
    try {
      agent_read_text_field(cursor);
      ADD_FAILURE() << "field was read";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    // A field that cannot be read leaves the cursor where it was.
    EXPECT_EQ(cursor.remaining(), c.payload.size());
  }
}

TEST(AgentFieldReaderTest, TextErrorNamesTheBadByte) {
  const Bytes payload = ByteScript().text("ab\x80").take();
  AgentFieldCursor cursor(payload);
  try {
    agent_read_text_field(cursor);
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.full(), "file-agent text field is not UTF-8: invalid UTF-8 sequence at byte 2");
  }
}

TEST(AgentLossyTextTest, ReplacesEachInvalidSequence) {
  EXPECT_EQ(agent_lossy_text("plain ✓"), "plain ✓");
  EXPECT_EQ(agent_lossy_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // A cut-off three-byte sequence is one replacement, not two.
  EXPECT_EQ(agent_lossy_text("\xe2\x82" "A"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(agent_lossy_text("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fernquill::file_agent
