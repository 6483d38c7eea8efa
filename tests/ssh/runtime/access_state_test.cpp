#include "ssh/runtime/access_state.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/runtime/caller_access.h"

namespace fernquill::ssh {
namespace {

std::string gate_refusal(const DeviceAccessGate& gate, std::string_view name) {
  try {
    device_access_gate_check(gate, name);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(DeviceAccessGate, RefusesByStateWhateverTheMapHolds) {
  struct Case {
    AccessState state;
    std::string message;
  };
  const Case cases[] = {
      {AccessState::Frozen, "this device's access is frozen; wait for a center administrator to unfreeze it"},
      {AccessState::LeaseExpired, "this device's lease expired"},
      {AccessState::IdentityLocked, "this device's identity is locked"},
      {AccessState::Revoked, "this device's access was revoked"},
      {AccessState::CatalogChanged, "this device's access was revoked"},
  };
  for (const auto& c : cases) {
    auto gate = std::make_shared<DeviceAccessGate>();
    DisconnectingServersGuard guard(gate, {"db1"});
    gate->mark_device(c.state);
    EXPECT_TRUE(gate->restricted());
    EXPECT_EQ(gate_refusal(*gate, "web"), c.message);
    EXPECT_EQ(gate_refusal(*gate, "db1"), c.message);
  }
}

TEST(DeviceAccessGate, CountedGuardsKeepAServerRefusedUntilTheLastEnds) {
  auto gate = std::make_shared<DeviceAccessGate>();
  EXPECT_FALSE(gate->restricted());
  EXPECT_EQ(gate_refusal(*gate, "anything"), "");
  auto first = std::make_unique<DisconnectingServersGuard>(gate, std::vector<std::string>{"db1"});
  auto second = std::make_unique<DisconnectingServersGuard>(gate, std::vector<std::string>{"db1"});
  EXPECT_TRUE(gate->restricted());
  // The message quotes the name as given; the lookup folds ASCII case.
  EXPECT_EQ(gate_refusal(*gate, "DB1"), "server DB1 is being disconnected because its access changed");
  EXPECT_EQ(gate_refusal(*gate, "db2"), "");
  first.reset();
  EXPECT_EQ(gate_refusal(*gate, "db1"), "server db1 is being disconnected because its access changed");
  second.reset();
  EXPECT_EQ(gate_refusal(*gate, "db1"), "");
  EXPECT_FALSE(gate->restricted());
  EXPECT_TRUE(gate->disconnecting().empty());
}

TEST(DeviceAccessGate, SetActiveClearsTheLeaseAndKeepsDisconnectingServers) {
  auto gate = std::make_shared<DeviceAccessGate>();
  DisconnectingServersGuard guard(gate, {"db1"});
  gate->mark_device(AccessState::LeaseExpired);
  gate->set_lease_expired(true);
  gate->set_active();
  EXPECT_FALSE(gate->lease_expired());
  EXPECT_EQ(gate->state(), AccessState::Active);
  EXPECT_TRUE(gate->restricted());
  EXPECT_EQ(gate_refusal(*gate, "web"), "");
}

TEST(CallerAccessCell, KeepsItsFirstReason) {
  CallerAccessCell cell;
  EXPECT_FALSE(cell.reason());
  EXPECT_TRUE(cell.fill(AccessState::Frozen));
  EXPECT_FALSE(cell.fill(AccessState::Revoked));
  EXPECT_EQ(cell.reason(), AccessState::Frozen);
}

class CallerAccessCheck : public ::testing::Test {
 protected:
  SshRuntime runtime = test::make_runtime(test::catalog_of({test::server("db1", "10.0.0.1")}),
                                          test::routes_of({test::route("app", {"db1", "bastion"})}));

  std::string check(std::string target) { return test::error_of(caller_access_check(runtime, std::move(target))); }
};

TEST_F(CallerAccessCheck, CallerCellReasons) {
  struct Case {
    AccessState reason;
    std::string message;
  };
  const Case cases[] = {
      {AccessState::Frozen, "this caller's access is frozen; wait for a center administrator to unfreeze it"},
      {AccessState::Revoked, "this caller's access was revoked"},
      {AccessState::CatalogChanged, "this caller's connections were closed; send the request again"},
      {AccessState::LeaseExpired, "this caller's connections were closed; send the request again"},
  };
  for (const auto& c : cases) {
    runtime.caller = std::make_shared<CallerAccessCell>();
    EXPECT_EQ(check("db1"), "");
    runtime.caller->fill(c.reason);
    EXPECT_EQ(check("db1"), c.message);
  }
}

TEST_F(CallerAccessCheck, LeaseExpiryRefusesEveryConnection) {
  runtime.gate->set_lease_expired(true);
  EXPECT_FALSE(runtime.gate->restricted());
  EXPECT_EQ(check("db1"), "this device's lease expired; no connection is opened until the center renews it");
  EXPECT_EQ(check("@route/app/0"),
            "this device's lease expired; no connection is opened until the center renews it");
}

TEST_F(CallerAccessCheck, RouteAddressesAreCheckedAsTheServerOfTheirHop) {
  DisconnectingServersGuard guard(runtime.gate, {"db1"});
  EXPECT_EQ(check("Db1"), "server Db1 is being disconnected because its access changed");
  EXPECT_EQ(check("@route/app/0"), "server db1 is being disconnected because its access changed");
  EXPECT_EQ(check("@route/app/1"), "");
  // A hop that does not exist is checked as the address text itself.
  EXPECT_EQ(check("@route/app/7"), "");
  EXPECT_EQ(check("@route/gone/0"), "");
}

TEST_F(CallerAccessCheck, HandlesOutliveTheRuntimeTheyCameFrom) {
  auto handles = access_check_handles(runtime);
  DisconnectingServersGuard guard(runtime.gate, {"db1"});
  runtime = test::make_runtime({});
  EXPECT_EQ(test::error_of(caller_access_check(handles, "@route/app/0")),
            "server db1 is being disconnected because its access changed");
  EXPECT_EQ(test::error_of(caller_access_check(handles, "web")), "");
}

TEST_F(CallerAccessCheck, DeviceRefusalComesBeforeTheLease) {
  runtime.gate->mark_device(AccessState::Frozen);
  runtime.gate->set_lease_expired(true);
  EXPECT_EQ(check("db1"), "this device's access is frozen; wait for a center administrator to unfreeze it");
}

}  // namespace
}  // namespace fernquill::ssh
