#pragma once

// Fakes of the client side and the planning tool for the confirmation gate.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "async/timeout.h"
#include "confirmation/confirmation_context.h"
#include "confirmation/confirmation_gate.h"

namespace fernquill::confirmation::test {

using boost::asio::awaitable;

template <typename T>
T run(awaitable<T> op) {
  boost::asio::io_context io;
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// What the fake client saw and how it answers.
struct ClientScript {
  std::vector<std::string> questions;
  std::vector<nlohmann::json> schemas;
  std::vector<std::string> cancel_reasons;
  std::optional<ElicitReply> reply;  // nothing: never answers
  std::optional<base::Error> send_failure;
  std::function<void()> while_asking;
};

class FakeRequest final : public ElicitationRequest {
 public:
  explicit FakeRequest(ClientScript& script) : script_(script) {}
  awaitable<ElicitReply> reply() override {
    if (script_.while_asking) script_.while_asking();
    if (!script_.reply) co_await async::sleep_for(std::chrono::hours(24));
    co_return *script_.reply;
  }
  awaitable<void> cancel(std::string reason) override {
    script_.cancel_reasons.push_back(std::move(reason));
    co_return;
  }

 private:
  ClientScript& script_;
};

class FakeElicitor final : public Elicitor {
 public:
  explicit FakeElicitor(ClientScript& script) : script_(script) {}
  awaitable<std::unique_ptr<ElicitationRequest>> send_elicitation(std::string message,
                                                                  nlohmann::json schema) override {
    if (script_.send_failure) throw *script_.send_failure;
    script_.questions.push_back(std::move(message));
    script_.schemas.push_back(std::move(schema));
    co_return std::make_unique<FakeRequest>(script_);
  }

 private:
  ClientScript& script_;
};

inline PlanDigest digest_of(std::uint8_t n) {
  PlanDigest d{};
  d.fill(n);
  return d;
}

inline ElicitReply answer(const char* action, nlohmann::json content) {
  ElicitReply r;
  r.kind = ElicitReply::Kind::result;
  r.result.action = action;
  if (!content.is_null()) r.result.content = std::move(content);
  return r;
}

// The planning tool: plans with a digest that the test can change, records
// guard decisions and remembers what ran.
struct FakeTool {
  std::vector<PlanTarget> targets;
  std::string command = "rm -rf /srv/data";
  PlanDigest digest = digest_of(1);
  bool fail_plan = false;
  int plans = 0;
  // Called with the number of the plan about to be made (from 1).
  std::function<void(int)> before_plan;
  std::vector<std::pair<std::string, std::string>> records;
  std::optional<PlanDigest> ran_with;

  GateHooks hooks() {
    GateHooks h;
    h.plan = [this]() -> awaitable<GatePlan> {
      ++plans;
      if (before_plan) before_plan(plans);
      if (fail_plan && plans > 1) throw base::Error("SSH server not found: web1");
      co_return GatePlan{digest, targets, command, {}};
    };
    h.record = [this](const GatePlan&, std::string_view decision, std::string_view outcome) {
      records.emplace_back(decision, outcome);
    };
    h.run = [this](GatePlan plan) -> awaitable<nlohmann::json> {
      ran_with = plan.digest;
      co_return nlohmann::json{{"success", true}};
    };
    return h;
  }
};

inline PlanTarget confirm_target(std::string name) {
  return PlanTarget{std::move(name), GuardDecisionKind::confirm,
                    {PlanFinding{7, 16, "recursive_delete_protected", "This deletes a protected directory.", false}}};
}

}  // namespace fernquill::confirmation::test
