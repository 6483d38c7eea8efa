#include "confirmation/confirmation_store.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/error.h"
#include "confirmation/binding.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/elicit_result.h"

namespace fernquill::confirmation {
namespace {

using namespace std::chrono_literals;

ConfirmationOwner client(std::uint8_t n) {
  ClientId id{};
  id.fill(0);
  id[15] = n;
  return ConfirmationOwner{id};
}

PlanDigest digest(std::uint8_t n) {
  PlanDigest d{};
  d.fill(n);
  return d;
}

// Runs `body`; returns the ConfirmationError it threw (nothing if none).
template <typename F>
std::optional<ConfirmationError> refusal(F body) {
  try {
    body();
  } catch (const ConfirmationError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(ConfirmationError, CodesSentencesAndDisplayTexts) {
  struct Case {
    ConfirmationError error;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {ConfirmationError::invalid_response(), "confirmation_invalid", "The confirmation form response was invalid."},
      {ConfirmationError::retry_incomplete(), "confirmation_invalid",
       "The retry requires requestState and inputResponses."},
      {ConfirmationError::expired(), "confirmation_expired", "This confirmation expired."},
      {ConfirmationError::plan_changed(), "plan_changed", "The command target or policy changed; start a new call."},
      {ConfirmationError::cancelled_before_execution(), "confirmation_declined",
       "Confirmation was cancelled or timed out before execution."},
      {ConfirmationError::host_declined(), "confirmation_declined", "The host declined or cancelled the command."},
      {ConfirmationError::unavailable(), "confirmation_unavailable",
       "Retry from a host with interactive confirmation or ask the user to run the command in a terminal."},
      {ConfirmationError::already_used(), "already_used", "This confirmation was already used."},
      {ConfirmationError::evicted(), "confirmation_evicted",
       "This confirmation is no longer pending; start a new call."},
      {ConfirmationError::capacity(), "confirmation_capacity", "Too many confirmations are pending or recently used."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code_name(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.display(), c.message) << "only guard refusals get a hint";
  }

  const std::string hint = " Ask the user to review the command in a terminal.";
  EXPECT_EQ(ConfirmationError::guard_denied("Deleting / is refused").display(), "Deleting / is refused." + hint);
  EXPECT_EQ(ConfirmationError::guard_denied("Deleting / is refused.").display(), "Deleting / is refused." + hint);
  EXPECT_EQ(ConfirmationError::guard_unassessed().display(),
            "The command could not be fully assessed under the server's deny policy." + hint);
  EXPECT_EQ(ConfirmationError::guard_denied("x").code_name(), "guard_denied");
  EXPECT_EQ(ConfirmationError::guard_unassessed().code_name(), "guard_unassessed");
}

class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  ConfirmationStore store{clock};
};

TEST_F(StoreTest, AcceptedConfirmationRunsOnceThenIsAlreadyUsed) {
  const auto owner = client(1);
  const auto id = store.admit(owner, digest(1), 300s);
  EXPECT_EQ(id[6] >> 4, 4) << "version 4 UUID";
  EXPECT_EQ(id[8] >> 6, 2) << "RFC 4122 variant";
  store.redeem(owner, digest(1), id, true);
  auto second = refusal([&] { store.redeem(owner, digest(1), id, true); });
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code(), ConfirmationCode::already_used);
}

TEST_F(StoreTest, RedeemRefusals) {
  const auto owner = client(1);

  // Declined: removed and not remembered as used.
  auto id = store.admit(owner, digest(1), 300s);
  auto r = refusal([&] { store.redeem(owner, digest(1), id, false); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message(), "The host declined or cancelled the command.");
  r = refusal([&] { store.redeem(owner, digest(1), id, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_evicted);

  // Another owner, also an absent owner against sixteen zero bytes.
  id = store.admit(owner, digest(1), 300s);
  r = refusal([&] { store.redeem(client(2), digest(1), id, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_evicted);
  const ConfirmationOwner zero{ClientId{}};
  const ConfirmationOwner absent{};
  const auto zero_id = store.admit(zero, digest(1), 300s);
  r = refusal([&] { store.redeem(absent, digest(1), zero_id, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_evicted);

  // A changed digest keeps the entry; the admitted digest still redeems.
  r = refusal([&] { store.redeem(owner, digest(2), id, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::plan_changed);
  store.redeem(owner, digest(1), id, true);
}

TEST_F(StoreTest, ExpiresExactlyAtItsMonotonicDeadline) {
  const auto owner = client(1);
  const auto late = store.admit(owner, digest(1), 300s);
  const auto early = store.admit(owner, digest(1), 300s);
  clock->advance(299s);
  store.redeem(owner, digest(1), early, true);
  clock->advance(1s);
  auto r = refusal([&] { store.redeem(owner, digest(1), late, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_expired);
  EXPECT_EQ(r->message(), "This confirmation expired.");
  // Expiry removed it.
  r = refusal([&] { store.redeem(owner, digest(1), late, true); });
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_evicted);
}

TEST_F(StoreTest, ThirtyThirdAdmissionEvictsTheOwnersOldest) {
  const auto owner = client(1);
  const auto first = store.admit(owner, digest(1), 300s);
  const auto second = store.admit(owner, digest(1), 300s);
  for (int i = 0; i < 31; ++i) store.admit(owner, digest(1), 300s);
  const auto other = store.admit(client(2), digest(1), 300s);
  EXPECT_EQ(store.stored(), 33u);
  auto r = refusal([&] { store.redeem(owner, digest(1), first, true); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_evicted);
  store.redeem(owner, digest(1), second, true);
  store.redeem(client(2), digest(1), other, true);
}

TEST_F(StoreTest, CapacityCountsPendingAndUsedUntilBothDeadlinesPass) {
  // 8190 entries over 256 owners, one of them used.
  for (int o = 0; o < 256; ++o) {
    for (int i = 0; i < (o == 255 ? 30 : 32); ++i) {
      const auto id = store.admit(client(static_cast<std::uint8_t>(o)), digest(1), 300s);
      if (o == 0 && i == 0) store.redeem(client(0), digest(1), id, true);
    }
  }
  EXPECT_EQ(store.stored(), 8190u);
  store.admit(ConfirmationOwner{}, digest(1), 600s);
  EXPECT_EQ(store.stored(), 8191u);
  store.admit(ConfirmationOwner{}, digest(1), 600s);
  EXPECT_EQ(store.stored(), 8192u);
  auto r = refusal([&] { store.admit(ConfirmationOwner{}, digest(1), 600s); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_capacity);
  EXPECT_EQ(store.stored(), 8192u);

  // After 300 s every 300-second entry is pruned; the used record stays for
  // its wall-clock retention (deadline plus 60 s).
  clock->advance(300s);
  store.admit(ConfirmationOwner{}, digest(1), 600s);
  EXPECT_EQ(store.stored(), 4u);
  clock->advance(60s);
  store.admit(ConfirmationOwner{}, digest(1), 600s);
  EXPECT_EQ(store.stored(), 4u) << "used record gone, one more pending";
}

TEST_F(StoreTest, RemoveDropsOnlyThatEntry) {
  const auto owner = client(1);
  const auto a = store.admit(owner, digest(1), 300s);
  const auto b = store.admit(owner, digest(1), 300s);
  store.remove(owner, a);
  store.remove(owner, a);
  store.remove(client(9), b);
  EXPECT_EQ(store.stored(), 1u);
  auto r = refusal([&] { store.redeem(owner, digest(1), a, true); });
  EXPECT_EQ(r->code(), ConfirmationCode::confirmation_evicted);
  store.redeem(owner, digest(1), b, true);
}

TEST(ConfirmationKeys, MadeOnceAndAFailedFillIsRetried) {
  int calls = 0;
  int fail_on = 2;
  ConfirmationStore store(std::make_shared<base::ManualClock>(), [&](std::span<std::uint8_t> out) {
    ++calls;
    if (calls == fail_on) throw base::Error::from_errno(EAGAIN);
    for (auto& b : out) b = static_cast<std::uint8_t>(calls);
  });
  try {
    store.keys();
    FAIL() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "confirmation credential key is unavailable");
    EXPECT_EQ(e.os_error(), EAGAIN);
  }
  fail_on = 3;
  try {
    store.keys();
    FAIL() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "confirmation signing key is unavailable");
  }
  const auto keys = store.keys();
  EXPECT_EQ(keys->signing.size(), 32u);
  EXPECT_EQ(keys->credential.size(), 32u);
  EXPECT_NE(keys->signing, keys->credential);
  EXPECT_EQ(store.keys(), keys);
}

TEST(ConfirmationBinding, TranscriptBytes) {
  ClientId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xa0 + i);
  const auto with_owner = confirmation_binding(ConfirmationOwner{id}, digest(7));
  ASSERT_EQ(with_owner.size(), 4u + 25 + 32 + 2 + 16);
  EXPECT_EQ((std::vector<std::uint8_t>(with_owner.begin(), with_owner.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 0, 25}));
  EXPECT_EQ(std::string(with_owner.begin() + 4, with_owner.begin() + 29), "fernquill-confirmation-v1");
  EXPECT_EQ(with_owner[29], 7);
  EXPECT_EQ(with_owner[60], 7);
  EXPECT_EQ(with_owner[61], 0);
  EXPECT_EQ(with_owner[62], 1);
  EXPECT_EQ(with_owner[63], 0xa0);
  EXPECT_EQ(with_owner.back(), 0xaf);

  const auto absent = confirmation_binding(ConfirmationOwner{}, digest(7));
  ASSERT_EQ(absent.size(), 4u + 25 + 32 + 2);
  EXPECT_EQ(absent[61], 0);
  EXPECT_EQ(absent[62], 0);

  const auto copy = copy_plan_binding(ConfirmationOwner{});
  EXPECT_EQ(copy, (std::vector<std::uint8_t>{0, 0, 0, 22, 'f', 'e', 'r', 'n', 'q', 'u', 'i', 'l', 'l', '-', 'c',
                                             'o', 'p', 'y', '-', 'p', 'l', 'a', 'n', '-', 'v', '1', 0, 0}));
}

TEST(ConfirmationAccepted, OnlyAcceptWithExecuteTrue) {
  struct Case {
    const char* json;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"action":"accept","content":{"execute":true}})", true},
      {R"({"action":"accept","content":{"execute":true,"note":"x"}})", true},
      {R"({"action":"accept","content":{"execute":false}})", false},
      {R"({"action":"accept","content":{"execute":"true"}})", false},
      {R"({"action":"accept","content":{"execute":1}})", false},
      {R"({"action":"accept","content":{}})", false},
      {R"({"action":"accept","content":[true]})", false},
      {R"({"action":"accept"})", false},
      {R"({"action":"decline","content":{"execute":true}})", false},
      {R"({"action":"cancel","content":{"execute":true}})", false},
  };
  for (const auto& c : cases) {
    const auto result = elicit_result_from_json(nlohmann::json::parse(c.json));
    ASSERT_TRUE(result) << c.json;
    EXPECT_EQ(confirmation_accepted(*result), c.accepted) << c.json;
  }
  EXPECT_FALSE(elicit_result_from_json(nlohmann::json::parse(R"({"action":"ACCEPT"})")));
  EXPECT_FALSE(elicit_result_from_json(nlohmann::json::parse(R"({"content":{"execute":true}})")));
  EXPECT_FALSE(elicit_result_from_json(nlohmann::json::parse(R"("accept")")));
}

}  // namespace
}  // namespace fernquill::confirmation
