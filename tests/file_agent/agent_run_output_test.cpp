#include <gtest/gtest.h>

#include <string>

#include "agent_script.h"
#include "file-agent/agent_run_output.h"

namespace fernquill::file_agent {
namespace {

using test::ByteScript;

const FileAgentHello kAgentHello{2, 0x37ff, 0};

Bytes error_record(std::uint8_t replaced, std::string_view message, std::uint8_t tag) {
  ByteScript record;
  record.u8(replaced).text(message).u8(tag);
  if (tag == 2) record.repeat(0xab, 32);
  return record.take();
}

std::string error_text(const AgentRunOutcome& outcome) {
  const auto* error = std::get_if<AgentRunError>(&outcome);
  return error == nullptr ? "<no error>" : error->error.full();
}

TEST(AgentRunOutputTest, BannerBeforeTheMagicThenFinal) {
  const Bytes output = ByteScript()
                           .raw("Welcome to the host\n")
                           .magic()
                           .hello()
                           .frame(4, 7, {})
                           .frame(7, 7, Bytes{1, 0, 0, 0, 9, 1})
                           .frame(5, 7, test::bytes_of("the reply"))
                           .take();
  const AgentRunOutcome outcome = agent_parse_run_output(output, 7);
  const auto* final_reply = std::get_if<AgentRunFinal>(&outcome);
  ASSERT_NE(final_reply, nullptr) << error_text(outcome);
  EXPECT_EQ(final_reply->payload, test::bytes_of("the reply"));
  EXPECT_EQ(final_reply->hello, kAgentHello);
}

TEST(AgentRunOutputTest, OutputThatIsNotAnAgent) {
  struct Case {
    const char* name;
    Bytes output;
  };
  const Case cases[] = {
      {"empty", {}},
      {"no magic", test::bytes_of("sh: fernquill-file-agent: not found\n")},
      {"magic alone", ByteScript().magic().take()},
      {"first frame is FINAL", ByteScript().magic().frame(5, 7, test::bytes_of("x")).take()},
      {"first frame cut short", ByteScript().magic().u32(15).u8(1).take()},
      {"first frame too large", ByteScript().magic().u32(1572865).take()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentRunOutcome outcome = agent_parse_run_output(c.output, 7);
    EXPECT_TRUE(std::holds_alternative<AgentRunNotAnAgent>(outcome)) << outcome.index();
  }
}

TEST(AgentRunOutputTest, IncompleteOutputTellsWhetherTheRequestWasTaken) {
  struct Case {
    const char* name;
    Bytes output;
    bool accepted;
  };
  const Bytes partial_final = ByteScript().u32(20).u8(5).u32(7).raw("abc").take();
  const Case cases[] = {
      {"ends after HELLO", ByteScript().magic().hello().take(), false},
      {"ends after ACCEPTED", ByteScript().magic().hello().frame(4, 7, {}).take(), true},
      {"ends inside FINAL", ByteScript().magic().hello().frame(4, 7, {}).bytes(partial_final).take(), true},
      {"ends inside a length", ByteScript().magic().hello().u8(0).take(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentRunOutcome outcome = agent_parse_run_output(c.output, 7);
    const auto* incomplete = std::get_if<AgentRunIncomplete>(&outcome);
    ASSERT_NE(incomplete, nullptr) << error_text(outcome);
    EXPECT_EQ(incomplete->accepted, c.accepted);
    EXPECT_EQ(incomplete->hello, kAgentHello);
  }
}

TEST(AgentRunOutputTest, ErrorFrameOfTheRequestOrTheStreamIsItsFailure) {
  for (const std::uint32_t id : {7U, 0U}) {
    SCOPED_TRACE(id);
    const Bytes output =
        ByteScript().magic().hello().frame(4, 7, {}).frame(6, id, error_record(1, "disk full", 2)).take();
    const AgentRunOutcome outcome = agent_parse_run_output(output, 7);
    const auto* failed = std::get_if<AgentRunFailed>(&outcome);
    ASSERT_NE(failed, nullptr) << error_text(outcome);
    EXPECT_TRUE(failed->record.replaced);
    EXPECT_EQ(failed->record.message, "disk full");
    EXPECT_EQ(failed->record.actual, AgentActualContent::sha256);
    EXPECT_EQ(failed->record.actual_sha256[31], 0xab);
  }
}

TEST(AgentRunOutputTest, ErrorRecordMessageIsReadLossily) {
  const Bytes output = ByteScript().magic().hello().frame(6, 7, error_record(0, "bad \xff name", 3)).take();
  const AgentRunOutcome outcome = agent_parse_run_output(output, 7);
  const auto* failed = std::get_if<AgentRunFailed>(&outcome);
  ASSERT_NE(failed, nullptr) << error_text(outcome);
  EXPECT_EQ(failed->record.message, "bad \xEF\xBF\xBD name");
  EXPECT_EQ(failed->record.actual, AgentActualContent::not_regular);
  EXPECT_FALSE(failed->record.replaced);
}

TEST(AgentRunOutputTest, ProtocolFailuresAreErrors) {
  struct Case {
    const char* name;
    Bytes output;
    std::string error;
  };
  const Bytes short_hello = ByteScript().magic().frame(1, 0, Bytes(9, 0)).take();
  const auto after_hello = [](ByteScript frames) { return ByteScript().magic().hello().bytes(frames.take()).take(); };
  Bytes surplus_record = error_record(0, "x", 0);
  surplus_record.push_back(0);
  Bytes short_record = error_record(0, "x", 2);
  short_record.pop_back();
  const Case cases[] = {
      {"HELLO of 9 bytes", short_hello, "file-agent HELLO is shorter than 10 bytes"},
      {"FINAL for another request", after_hello(ByteScript().frame(5, 8, {})),
       "file-agent answered request 8 while request 7 was outstanding"},
      {"ERROR for another request", after_hello(ByteScript().frame(6, 8, error_record(0, "x", 0))),
       "file-agent answered request 8 while request 7 was outstanding"},
      {"unexpected kind", after_hello(ByteScript().frame(2, 7, {})), "unexpected file-agent frame kind 2"},
      {"second HELLO", after_hello(ByteScript().frame(1, 7, {})), "unexpected file-agent frame kind 1"},
      {"oversized frame", after_hello(ByteScript().frame(4, 7, {}).u32(1572865)),
       "reading the file-agent reply: file-agent frame of 1572865 bytes exceeds the 1572864-byte limit"},
      {"frame length 4", after_hello(ByteScript().u32(4).u8(5).u32(7)),
       "reading the file-agent reply: malformed file-agent frame: length is shorter than the header"},
      {"actual tag 4", after_hello(ByteScript().frame(6, 7, error_record(0, "x", 4))),
       "unsupported actual hash tag 4"},
      {"record with surplus", after_hello(ByteScript().frame(6, 7, surplus_record)),
       "file-agent payload has 1 bytes after its last field"},
      {"record cut short", after_hello(ByteScript().frame(6, 7, short_record)),
       "file-agent payload ends before its last field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(agent_parse_run_output(c.output, 7)), c.error);
  }
}

}  // namespace
}  // namespace fernquill::file_agent
