#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "ssh/host_key/host_key_check.h"
#include "ssh/host_key/host_key_error.h"
#include "ssh/host_key/host_key_store.h"
#include "support/temp_dir.h"
#include "test_keys.h"

namespace fernquill::ssh {
namespace {

using testing::error_message;
using testing::run_await;

class ScriptedJudge : public HostKeyJudge {
 public:
  explicit ScriptedJudge(std::function<HostKeyVerdict(const HostKeyObservation&)> answer)
      : answer_(std::move(answer)) {}

  boost::asio::awaitable<HostKeyVerdict> judge_host_key(HostKeyObservation observation) override {
    seen.push_back(observation);
    co_return answer_(observation);
  }

  std::vector<HostKeyObservation> seen;

 private:
  std::function<HostKeyVerdict(const HostKeyObservation&)> answer_;
};

class StoreCheck : public ::testing::Test {
 protected:
  test::TempDir dir;
  HostPublicKey first = testing::make_key(dir, "first", "ed25519");
  HostPublicKey second = testing::make_key(dir, "second", "ecdsa", 256);
  HostPublicKey stranger = testing::make_key(dir, "stranger", "ed25519");
  std::shared_ptr<HostKeyStore> store = make_host_key_store();

  HostKeyDecision check(const HostPublicKey& key, std::string name = "db1") {
    HostKeyPolicy policy{StoreSource{store, std::move(name)}, "10.0.0.5", 22, std::nullopt};
    return run_await(check_server_host_key(policy, key));
  }
  std::shared_ptr<ScriptedJudge> install(std::function<HostKeyVerdict(const HostKeyObservation&)> answer) {
    auto judge = std::make_shared<ScriptedJudge>(std::move(answer));
    install_judge(*store, judge);
    return judge;
  }
};

TEST_F(StoreCheck, AcceptsEveryRecordedKeyWithoutTheJudge) {
  store->add_key("db1", first);
  store->add_key("db1", second);
  const auto judge = install([](const auto&) { return HostKeyVerdict::mismatch; });
  EXPECT_EQ(check(first), HostKeyDecision::accept);
  EXPECT_EQ(check(second), HostKeyDecision::accept);
  EXPECT_TRUE(judge->seen.empty());
}

TEST_F(StoreCheck, WithoutAJudgeAnUnrecordedKeyIsUnregisteredOrAMismatch) {
  const std::string fp = stranger.fingerprint();
  EXPECT_EQ(error_message([&] { check(stranger); }),
            "host key for db1 is not registered (fingerprint " + fp +
                "); ask a center administrator to inspect ssh_server_manage action=host_key op=list server=db1; only "
                "after independently verifying this fingerprint, approve a matching recorded key with "
                "ssh_server_manage action=host_key op=approve server=db1 fingerprint=" + fp);
  store->add_key("db1", first);
  EXPECT_EQ(error_message([&] { check(stranger); }), "host key for db1 does not match its registration");
  EXPECT_EQ(store->keys_for("db1"), std::vector<HostPublicKey>{first});
}

TEST_F(StoreCheck, AVerifiedKeyIsRecordedBesideTheOthers) {
  store->add_key("db1", first);
  const auto judge = install([](const auto&) { return HostKeyVerdict::verified; });
  EXPECT_EQ(check(stranger), HostKeyDecision::accept);
  ASSERT_EQ(judge->seen.size(), 1u);
  EXPECT_EQ(judge->seen[0].server, "db1");
  EXPECT_EQ(judge->seen[0].public_key, stranger.openssh_line());
  EXPECT_EQ(judge->seen[0].fingerprint, stranger.fingerprint());
  EXPECT_TRUE(judge->seen[0].mismatch);

  EXPECT_EQ(check(stranger), HostKeyDecision::accept);
  EXPECT_EQ(check(first), HostKeyDecision::accept);
  EXPECT_EQ(judge->seen.size(), 1u);
  EXPECT_EQ(store->keys_for("db1"), (std::vector<HostPublicKey>{first, stranger}));
}

TEST_F(StoreCheck, PendingMismatchAndFailedVerdictsRecordNothing) {
  HostKeyVerdict verdict = HostKeyVerdict::pending;
  bool fail = false;
  const auto judge = install([&](const auto&) -> HostKeyVerdict {
    if (fail) throw base::Error::wrap("sending the host key report", base::Error("the center did not answer in time"));
    return verdict;
  });
  const std::string fp = stranger.fingerprint();
  EXPECT_EQ(error_message([&] { check(stranger, "web-2"); }),
            "host key for web-2 is not approved yet (fingerprint " + fp +
                "); a center administrator can inspect it with ssh_server_manage action=host_key op=list "
                "server=web-2; only after independently verifying this fingerprint, approve it with "
                "ssh_server_manage action=host_key op=approve server=web-2 fingerprint=" + fp);
  EXPECT_FALSE(judge->seen.back().mismatch);
  verdict = HostKeyVerdict::mismatch;
  EXPECT_EQ(error_message([&] { check(stranger, "web-2"); }), "host key for web-2 does not match its registration");
  fail = true;
  EXPECT_EQ(error_message([&] { check(stranger, "web-2"); }),
            "host key for web-2 is not verified (fingerprint " + fp +
                ") and could not be reported to the center: sending the host key report: the center did not "
                "answer in time");
  EXPECT_TRUE(store->keys_for("web-2").empty());
  EXPECT_EQ(judge->seen.size(), 3u);
}

TEST_F(StoreCheck, TheJudgeIsInstalledOnce) {
  install([](const auto&) { return HostKeyVerdict::verified; });
  auto second_judge = std::make_shared<ScriptedJudge>([](const auto&) { return HostKeyVerdict::mismatch; });
  EXPECT_EQ(error_message([&] { install_judge(*store, second_judge); }), "the host key judge was already installed");
  EXPECT_EQ(check(stranger), HostKeyDecision::accept);  // the first judge still answers
  EXPECT_TRUE(second_judge->seen.empty());

  const auto preset = make_host_key_store(second_judge);
  EXPECT_EQ(preset->judge(), second_judge);
  EXPECT_EQ(host_key_store_name("  DB1.Example  "), "db1.example");
}

TEST_F(StoreCheck, CertificatesAreRefusedBeforeTheStoreIsAsked) {
  testing::make_key_line(dir, "host", "ed25519");
  const auto certificate = parse_openssh_public_key(testing::make_host_certificate_line(dir, "host"));
  store->add_key("db1", certificate);
  const auto judge = install([](const auto&) { return HostKeyVerdict::verified; });
  EXPECT_EQ(check(certificate), HostKeyDecision::refuse);
  EXPECT_TRUE(judge->seen.empty());
}

}  // namespace
}  // namespace fernquill::ssh
