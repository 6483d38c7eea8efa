#include "ssh/runtime/command_target.h"

#include <functional>

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/runtime/resolve_target.h"
#include "ssh/runtime/sha256.h"

namespace fernquill::ssh {
namespace {

using test::error_of;
using test::run;

CommandTargetStamp stamp_of(const SshRuntime& runtime, config::ServerConfig target) {
  return run(command_target_stamp(runtime, std::move(target)));
}

TEST(CommandTargetTranscript, BlockLayout) {
  auto target = test::server("a", "h", 258);
  target.mode = "m";
  target.access_stamp.fill(0xaa);
  target.lease_expired = true;
  target.user = "u";
  target.allow_patterns = {"p"};

  std::vector<std::uint8_t> expected;
  auto field = [&](std::string_view text) {
    expected.insert(expected.end(), {0, 0, 0, static_cast<std::uint8_t>(text.size())});
    expected.insert(expected.end(), text.begin(), text.end());
  };
  field("a");
  field("h");
  expected.insert(expected.end(), {0x01, 0x02});
  field("m");
  expected.insert(expected.end(), 32, 0xaa);
  expected.insert(expected.end(), 32, 0x00);
  expected.insert(expected.end(), {0x00, 0x01});  // lease expired
  expected.insert(expected.end(), {0x00, 0x01});  // user present
  field("u");
  for (int absent = 0; absent < 5; ++absent) expected.insert(expected.end(), {0x00, 0x00});
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  field("p");
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  // A default execution policy adds nothing.
  EXPECT_EQ(command_target_transcript({}, target), expected);

  target.policy.guard = "deny";
  EXPECT_GT(command_target_transcript({}, target).size(), expected.size());
}

TEST(CommandTargetStamp, StampOfATargetWithoutJumps) {
  auto runtime = test::make_runtime({});
  auto target = test::server("web", "w");
  auto transcript = identity::transcript_push_field({}, "fernquill-command-target-v1");
  transcript = command_target_transcript(std::move(transcript), target);
  EXPECT_EQ(stamp_of(runtime, target), sha256_digest(transcript));
}

TEST(CommandTargetStamp, WhatChangesTheStampAndWhatDoesNot) {
  auto runtime = test::make_runtime(test::catalog_of({test::server("bastion", "b")}));
  auto base = test::server("web", "w");
  const auto reference = stamp_of(runtime, base);

  struct Case {
    std::string what;
    std::function<void(config::ServerConfig&)> change;
    bool changes_stamp;
  };
  const Case cases[] = {
      {"host", [](auto& t) { t.host = "w2"; }, true},
      {"port", [](auto& t) { t.port = 2222; }, true},
      {"jump", [](auto& t) { t.proxy_jump = "bastion"; }, true},
      {"proxy command", [](auto& t) { t.proxy_command = "nc"; }, true},
      {"mode", [](auto& t) { t.mode = "readonly"; }, true},
      {"user", [](auto& t) { t.user = "deploy"; }, true},
      {"key path", [](auto& t) { t.key_path = "/k"; }, true},
      {"allow pattern", [](auto& t) { t.allow_patterns = {"^ls"}; }, true},
      {"deny pattern", [](auto& t) { t.deny_patterns = {"rm"}; }, true},
      {"policy", [](auto& t) { t.policy.guard = "deny"; }, true},
      {"lease", [](auto& t) { t.lease_expired = true; }, true},
      {"access stamp", [](auto& t) { t.access_stamp[0] = 1; }, true},
      {"credential stamp", [](auto& t) { t.credential_stamp[31] = 1; }, true},
      {"password", [](auto& t) { t.password = base::SecretString("pw"); }, false},
      {"passphrase", [](auto& t) { t.passphrase = base::SecretString("pp"); }, false},
      {"sudo password", [](auto& t) { t.sudo_password = base::SecretString("sp"); }, false},
      {"description", [](auto& t) { t.description = "new"; }, false},
      {"audit log", [](auto& t) { t.audit_log = "/log"; }, false},
      {"source", [](auto& t) { t.source = "center"; }, false},
      {"center block", [](auto& t) { t.center.manual_maintenance = true; }, false},
  };
  for (const auto& c : cases) {
    auto target = base;
    c.change(target);
    EXPECT_EQ(stamp_of(runtime, target) != reference, c.changes_stamp) << c.what;
  }
}

TEST(CommandTargetStamp, JumpChainsAreStampedAndBounded) {
  // s0 -> s1 -> ... -> s16: s1 has a chain of 15 jumps, s0 one of 16.
  std::vector<config::ServerConfig> records;
  for (int i = 0; i <= 16; ++i) {
    auto record = test::server("s" + std::to_string(i), "h" + std::to_string(i));
    if (i < 16) record.proxy_jump = "s" + std::to_string(i + 1);
    records.push_back(std::move(record));
  }
  auto loop = test::server("loop", "l");
  loop.proxy_jump = "loop";
  records.push_back(loop);
  auto runtime = test::make_runtime(test::catalog_of(records));

  auto s1 = run(ssh_resolve_target(runtime, "s1"));
  const auto stamp = stamp_of(runtime, s1);
  EXPECT_EQ(error_of(command_target_stamp(runtime, run(ssh_resolve_target(runtime, "s0")))),
            "SSH route cycle or hop limit exceeded");
  EXPECT_EQ(error_of(command_target_stamp(runtime, loop)), "SSH route cycle or hop limit exceeded");

  // A change at the far end of the chain reaches the stamp.
  {
    auto edited = test::catalog_of(records);
    edited.at("s16").port = 2022;
    run([&]() -> boost::asio::awaitable<void> { (co_await runtime.catalog->write()).replace(std::move(edited)); }());
  }
  EXPECT_NE(stamp_of(runtime, s1), stamp);

  // An unknown jump ends the stamp with the resolution's message.
  auto lost = test::server("lost", "x");
  lost.proxy_jump = "nowhere";
  EXPECT_EQ(error_of(command_target_stamp(runtime, lost)), "SSH server not found: nowhere");
}

TEST(CommandTargetStamp, ManagedRouteHopsAreStamped) {
  auto runtime = test::make_runtime(test::catalog_of({test::server("web", "w"), test::server("bastion", "b")}),
                                    test::routes_of({test::route("web", {"bastion"})}));
  const auto before = stamp_of(runtime, run(ssh_resolve_target(runtime, "web")));
  auto changed = test::catalog_of({test::server("web", "w"), test::server("bastion", "b2")});
  run([&]() -> boost::asio::awaitable<void> { (co_await runtime.catalog->write()).replace(std::move(changed)); }());
  EXPECT_NE(stamp_of(runtime, run(ssh_resolve_target(runtime, "web"))), before);
}

class CommandTargetRecheck : public ::testing::Test {
 protected:
  SshRuntime runtime = test::make_runtime(test::catalog_of({test::server("web", "w")}));

  CommandRecheck plan(std::string name) {
    auto target = run(ssh_resolve_target(runtime, name));
    return CommandRecheck{std::move(name), stamp_of(runtime, std::move(target)),
                          std::make_shared<std::atomic<bool>>(false)};
  }
  std::string recheck(const CommandRecheck& request) { return error_of(command_target_recheck(runtime, request)); }

  void replace_catalog(config::ServerCatalog next) {
    run([&]() -> boost::asio::awaitable<void> { (co_await runtime.catalog->write()).replace(std::move(next)); }());
  }
};

constexpr std::string_view kPlanChanged = "The command target or policy changed; start a new call.";

TEST_F(CommandTargetRecheck, UnchangedTargetPasses) {
  auto request = plan(" WEB");
  EXPECT_EQ(recheck(request), "");
  EXPECT_EQ(recheck(request), "");
  EXPECT_FALSE(request.invalidated->load());
}

TEST_F(CommandTargetRecheck, LeaseChangeInvalidatesThePlanForGood) {
  auto request = plan("web");
  runtime.gate->set_lease_expired(true);
  EXPECT_EQ(recheck(request), kPlanChanged);
  EXPECT_TRUE(request.invalidated->load());
  runtime.gate->set_lease_expired(false);
  EXPECT_EQ(recheck(request), kPlanChanged);
  // A plan without a shared flag is judged on the stamp alone.
  request.invalidated.reset();
  EXPECT_EQ(recheck(request), "");
}

TEST_F(CommandTargetRecheck, RemovedServerIsAChangedPlanNotAMissingOne) {
  auto request = plan("web");
  replace_catalog({});
  try {
    run(command_target_recheck(runtime, request));
    FAIL() << "recheck passed";
  } catch (const PlanChangedError& error) {
    EXPECT_EQ(error.code(), "plan_changed");
    EXPECT_EQ(error.message(), kPlanChanged);
  }
}

TEST_F(CommandTargetRecheck, DescriptionChangeKeepsThePlan) {
  auto request = plan("web");
  auto edited = test::server("web", "w");
  edited.description = "now described";
  edited.password = base::SecretString("secret");
  replace_catalog(test::catalog_of({edited}));
  EXPECT_EQ(recheck(request), "");
}

TEST_F(CommandTargetRecheck, InvalidatedPlanFailsWithoutResolving) {
  auto request = plan("web");
  request.invalidated->store(true);
  runtime.caller->fill(AccessState::Revoked);
  EXPECT_EQ(recheck(request), kPlanChanged);
}

}  // namespace
}  // namespace fernquill::ssh
