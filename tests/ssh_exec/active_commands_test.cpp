// The registry of running commands: scopes, stop causes, waiting for a
// scope to empty, the finished list and execution ids.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "ssh/exec/active_commands.h"
#include "support/io_runner.h"

namespace fernquill::ssh {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<ActiveCommandRegistry> registry_with(std::shared_ptr<base::ManualClock> clock) {
  return ActiveCommandRegistry::create_with_stamp(0x1f3a, std::move(clock));
}

TEST(ActiveCommandsTest, ScopesMatchByOwnerAndTrimmedCaseFoldedServer) {
  auto registry = registry_with(std::make_shared<base::ManualClock>());
  const ActiveCommand web = registry->register_command(" Web-1 ", "ssh_execute", 7, StopHandle::make());
  const ActiveCommand db = registry->register_command("db", "ssh_execute", 8, StopHandle::make());
  EXPECT_EQ(web.number, 1U);
  EXPECT_EQ(db.number, 2U);

  struct Case {
    CommandScope scope;
    bool web, db;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, true, true},
      {{7, std::nullopt}, true, false},
      {{std::nullopt, std::vector<std::string>{"web-1"}}, true, false},
      {{std::nullopt, std::vector<std::string>{" web-1"}}, false, false},  // only the entry is trimmed
      {{std::nullopt, std::vector<std::string>{}}, false, false},          // an empty list selects nothing
      {{8, std::vector<std::string>{"WEB-1", "DB"}}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.scope.matches(web), c.web);
    EXPECT_EQ(c.scope.matches(db), c.db);
  }
}

TEST(ActiveCommandsTest, StoppingCountsOnceKeepsTheFirstCauseAndHonoursTheCallsCancellation) {
  auto registry = registry_with(std::make_shared<base::ManualClock>());
  async::CancellationSource call;
  auto cancelled_call = StopHandle::make(StopCause::cancelled, call.token());
  auto running = StopHandle::make();
  registry->register_command("a", "ssh_execute", 1, cancelled_call);
  registry->register_command("a", "ssh_execute", 1, running);
  call.cancel();  // the first command's tool call went away

  EXPECT_EQ(registry->stop_matching_commands({}, StopCause::revoked), 1U);
  EXPECT_EQ(cancelled_call->cause(), StopCause::cancelled);  // the fallback, not the stopper's cause
  EXPECT_EQ(running->cause(), StopCause::revoked);
  EXPECT_EQ(registry->stop_matching_commands({}, StopCause::shutdown), 0U);
  EXPECT_EQ(running->cause(), StopCause::revoked);
  EXPECT_EQ(registry->running_count(), 2U);  // stopping does not remove entries
}

TEST(ActiveCommandsTest, StopOneChecksStampAndOwnerAndFindsFinishedRecords) {
  auto clock = std::make_shared<base::ManualClock>();
  auto registry = registry_with(clock);
  const ActiveCommand mine = registry->register_command("a", "ssh_execute", 1, StopHandle::make());

  EXPECT_EQ(registry->stop_one(0x1f3b, mine.number, 1).state, CommandLookup::State::not_active);
  EXPECT_EQ(registry->stop_one(0x1f3a, mine.number, 2).state, CommandLookup::State::not_active);
  EXPECT_FALSE(mine.stop->is_stopped());
  EXPECT_EQ(registry->stop_one(0x1f3a, mine.number, 1).state, CommandLookup::State::requested);
  EXPECT_EQ(mine.stop->cause(), StopCause::interrupted);

  registry->finish(mine.number, CommandExitStatus{-1, TerminationRecord{StopCause::interrupted}});
  const CommandLookup ended = registry->stop_one(0x1f3a, mine.number, std::nullopt);
  ASSERT_EQ(ended.state, CommandLookup::State::ended);
  EXPECT_EQ(std::get<CommandExitStatus>(ended.finished->status).code, -1);

  clock->advance(601s);
  EXPECT_EQ(registry->stop_one(0x1f3a, mine.number, std::nullopt).state, CommandLookup::State::not_active);
}

TEST(ActiveCommandsTest, FinishedListKeepsTheLast64) {
  auto registry = registry_with(std::make_shared<base::ManualClock>());
  std::vector<std::uint64_t> numbers;
  for (int i = 0; i < 65; ++i) {
    numbers.push_back(registry->register_command("a", "ssh_execute", 1, nullptr).number);
  }
  for (const std::uint64_t number : numbers) registry->finish(number, CommandNoResult{});
  registry->finish(999, CommandNoResult{});  // unknown: nothing changes
  EXPECT_EQ(registry->stop_one(0x1f3a, numbers.front(), std::nullopt).state, CommandLookup::State::not_active);
  EXPECT_EQ(registry->stop_one(0x1f3a, numbers[1], std::nullopt).state, CommandLookup::State::ended);
}

TEST(ActiveCommandsTest, WaitingEndsWhenTheScopeHasEmptied) {
  test::IoRunner runner;
  auto registry = registry_with(std::make_shared<base::ManualClock>());
  // Nothing running, or an empty server list: at once.
  runner.run(stop_active_commands(registry, std::nullopt));
  const ActiveCommand busy = registry->register_command("a", "ssh_execute", 1, nullptr);
  runner.run(stop_active_commands(registry, std::vector<std::string>{}));
  runner.run(stop_active_commands(registry, std::vector<std::string>{"b"}));

  std::thread finisher([&] {
    std::this_thread::sleep_for(50ms);
    registry->finish(busy.number, CommandErrorStatus{"gone"});
  });
  runner.run(stop_active_commands(registry, std::vector<std::string>{"A"}));
  finisher.join();
  EXPECT_EQ(registry->running_count(), 0U);
}

TEST(ActiveCommandsTest, ExecIdsRoundTripAndMalformedOnesAreRefused) {
  EXPECT_EQ(format_exec_id(0x1f3a, 7), "x1f3a-7");
  const auto parsed = parse_exec_id("x1F3A-+007");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->stamp, 0x1f3aU);
  EXPECT_EQ(parsed->number, 7U);
  EXPECT_TRUE(parse_exec_id("x+0-18446744073709551615"));
  for (const char* bad : {"X1f3a-7", "x-7", "x1f3a-", "x+-7", "x1f3a-+", "x1g-7", "x1f3a-7a", "x1f3a", "x1-2-3",
                          "x10000000000000000-1", "x1-18446744073709551616", "x-1-2", "x1--2"}) {
    EXPECT_FALSE(parse_exec_id(bad)) << bad;
  }
}

TEST(ActiveCommandsTest, StampsAreVersionFourShaped) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ActiveCommandRegistry::create()->instance_stamp() & 0xF000U, 0x4000U);
  }
}

TEST(ActiveCommandsTest, TerminationRecordsLeaveOutWhatTheyDoNotHold) {
  TerminationRecord record{StopCause::lease_expired};
  EXPECT_EQ(record.to_json().dump(), R"({"reason":"lease_expired"})");
  record.state = "terminated";
  record.mechanism = "ssh_signal";
  record.scope = "process_group";
  record.confirmed = true;
  EXPECT_EQ(record.to_json().dump(),
            R"({"confirmed":true,"mechanism":"ssh_signal","reason":"lease_expired","scope":"process_group","state":"terminated"})");
}

}  // namespace
}  // namespace fernquill::ssh
